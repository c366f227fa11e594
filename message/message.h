// The message record and its fields; private to the library.
#ifndef VELK_MESSAGE_H
#define VELK_MESSAGE_H

#include "field_positions.h"
#include "field_store.h"
#include "name_index.h"
#include "velkmsg.h"

struct velkMsg {
    list *fields; // velkMsgField records in order of addition; never null once made
    item *body;   // the message's own copy of the body, or null
    NameIndex index; // names to fields, from the nameIndexFrom'th field on
    FieldPositions positions; // the fields by index, for velkMsgGetField
    FieldStore store; // holds its short fields; last, as it holds an area of bytes
};

// A field lives in one piece of memory: this record, one byte that says
// whether the piece is in its message's store or a heap block of its own,
// then the name and, right after its terminator, the value.
struct velkMsgField {
    size_t nameLength;  // strlen(name)
    size_t valueLength; // strlen(value)
    listNode *node;     // the list node holding this field, once appended
};

// The field's own copy of its name.
inline char *fieldName(const velkMsgField *field) noexcept
{
    return const_cast<char *>(reinterpret_cast<const char *>(field + 1) + 1);
}

// The field's own copy of its value.
inline char *fieldValue(const velkMsgField *field) noexcept
{
    return fieldName(field) + field->nameLength + 1;
}

// True when the field lives in its message's store, not in a block of its own.
inline bool fieldInStore(const velkMsgField *field) noexcept
{
    return *reinterpret_cast<const char *>(field + 1) != 0;
}

// A new field with room for a name of `nameLength` and a value of
// `valueLength` bytes, both zero-terminated already and the rest for the
// caller to fill; null when memory runs out. A short one goes into `store`
// when one is given: with `mayGrow` (a decode) into a new chunk when the
// store is full, else then into a heap block. A long one, or one without a
// store, takes a heap block. Released by fieldKill, or for a stored one by
// fieldDrop or with its store.
velkMsgField *fieldMake(size_t nameLength, size_t valueLength, FieldStore *store = nullptr,
                        bool mayGrow = false) noexcept;

// A new field holding copies of `name` and `value`, in `store`'s inner area
// while it has room, or null when either is null or memory runs out.
velkMsgField *fieldNew(const char *name, const char *value, FieldStore *store = nullptr) noexcept;

// Releases a field made for a message's `store` that the message did not
// take; the space it took in the store is free again.
void fieldDrop(velkMsgField *field, FieldStore &store) noexcept;

// Releases a field and its strings, unless it lives in its message's store;
// null does nothing. The element destroyer of every message's field list.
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
