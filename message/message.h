// The message record and its fields; private to the library.
#ifndef VELK_MESSAGE_H
#define VELK_MESSAGE_H

#include "field_positions.h"
#include "name_index.h"
#include "velkmsg.h"

struct velkMsg {
    list *fields; // velkMsgField records in order of addition; never null once made
    item *body;   // the message's own copy of the body, or null
    NameIndex index; // names to fields, from the nameIndexFrom'th field on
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

// A new field with room for a name of `nameLength` and a value of
// `valueLength` bytes, both zero-terminated already and the rest for the
// caller to fill; null when memory runs out. Released by fieldKill.
velkMsgField *fieldMake(size_t nameLength, size_t valueLength) noexcept;

// A new field holding copies of `name` and `value`, or null when either is
// null or memory runs out.
velkMsgField *fieldNew(const char *name, const char *value) noexcept;

// Releases a field and its strings; null does nothing. The element destroyer
// of every message's field list.
void fieldKill(void *field) noexcept;

// A name being looked up or added, with its hash under the message's index
// key once the index has needed it, so a name is hashed at most once.
struct NameKey {
    const char *name;
    size_t length;
    uint64_t hash = 0;
    bool hashed = false;
};

// The field named by `key`, or null. The field holds its list node. With an
// index one probe; without one (fewer than nameIndexFrom fields) a walk.
velkMsgField *msgFindField(const velkMsg *msg, NameKey &key) noexcept;

// Adds `field`, a new one from fieldNew or fieldMake, as the last field unless
// a field of its name exists. 0: the message owns the field from now on.
// -1 when the name is taken or memory runs out: the message is unchanged and
// the caller still owns the field.
// `nameHash`, when given, is the hash of the field's name from msgHashAhead.
int32_t msgAddField(velkMsg *msg, velkMsgField *field, const uint64_t *nameHash = nullptr) noexcept;

// True when the message's name index is larger than a core's caches hold,
// so that a probe into it is likely to wait for memory.
bool msgIndexOutgrowsCache(const velkMsg *msg) noexcept;

// For a name about to be added: its hash under the message's index key into
// `hash`, and the load of its slot in the index started, so that the add,
// some work later, finds the slot in cache. False, with nothing done, while
// the message has no index.
bool msgHashAhead(const velkMsg *msg, const char *name, size_t length, uint64_t &hash) noexcept;

#endif
