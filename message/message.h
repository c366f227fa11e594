// The message record and its fields; private to the library.
#ifndef VELK_MESSAGE_H
#define VELK_MESSAGE_H

#include "field_positions.h"
#include "name_index.h"
#include "velkmsg.h"

struct velkMsg {
    list *fields; // velkMsgField records in order of addition; never null once made
    item *body;   // the message's own copy of the body, or null
    NameIndex index; // names to nodes, once the message has nameIndexFrom fields
    FieldPositions positions; // the fields by index, for velkMsgGetField
};

// A field lives in one block: this record, then the name, then the value.
struct velkMsgField {
    char *name;        // the field's own copy, never null in a stored field
    char *value;       // likewise
    size_t nameLength;  // strlen(name)
    size_t valueLength; // strlen(value)
    listNode *node;     // the list node holding this field, once appended
};

// A new field holding copies of `name` and `value`, or null when either is
// null or memory runs out.
velkMsgField *fieldNew(const char *name, const char *value) noexcept;

// A new field with room for a name of `nameLength` and a value of
// `valueLength` bytes, both zero-terminated already and the rest for the
// caller to fill; null when memory runs out. Released by fieldKill.
velkMsgField *fieldMake(size_t nameLength, size_t valueLength) noexcept;

// fieldNew for a name and value whose lengths are known.
velkMsgField *fieldCopy(const char *name, size_t nameLength, const char *value,
                        size_t valueLength) noexcept;

// Releases a field and its strings; null does nothing. The element destroyer
// of every message's field list.
void fieldKill(void *field) noexcept;

// The node holding the field named `name`, or null (always for a null name).
listNode *msgFindField(const velkMsg *msg, const char *name) noexcept;

// A name being looked up, with its hash once the index has needed it.
struct NameKey {
    const char *name;
    size_t length;
    uint64_t hash;
    bool hashed;
};

// The field named by `key`, or null: msgFindField for a name whose length is
// known. Fills in `key.hash` when the message has an index.
velkMsgField *msgFindName(const velkMsg *msg, NameKey &key) noexcept;

// Appends `field`, named by `key`, as the last field; the caller has checked
// that the name is new. -1 when the list cannot take it: the caller still
// owns the field then.
int32_t msgAppendField(velkMsg *msg, velkMsgField *field, NameKey &key) noexcept;

// Tells the message that about `count` fields are coming, so that a large
// message gets its index at once rather than growing it step by step. Only
// a hint: nothing happens when memory runs out.
void msgExpectFields(velkMsg *msg, size_t count) noexcept;

#endif
