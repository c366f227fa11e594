// SPDX-License-Identifier: MIT
// The message record; private to the library. Its fields are in field.h.
#ifndef VELK_MESSAGE_H
#define VELK_MESSAGE_H

#include "field.h"
#include "field_positions.h"
#include "field_store.h"
#include "name_index.h"
#include "velkmsg.h"

struct velkMsg {
    list *fields; // velkMsgField records in order of addition; never null once made
    // Fields in heap blocks of their own, which velkMsgKill releases one by
    // one; the list has no destroyer, so a message whose fields all live in
    // its store is released without a visit to each.
    size_t blockFields;
    item *body;   // the message's own copy of the body, or null
    NameIndex index; // names to fields, from the nameIndexFrom'th field on
    FieldPositions positions; // the fields by index, for velkMsgGetField
    // While a decode runs, the fields it expects to have made by its next
    // count of the pairs ahead (msgExpectMore): the index and the positions
    // array grow to room for that many when they must grow, rather than by
    // doubling. 0 otherwise.
    size_t expectedFields;
    FieldStore store; // holds its short fields; last, as it holds an area of bytes
};

// A name being looked up or added, with its hash under the message's index
// key once the index has needed it, so a name is hashed at most once.
struct NameKey {
    const char *name;
    size_t length;
    uint64_t hash = 0;
    bool hashed = false;
    NameRoom room{}; // for an add: where an absent name goes in the index
};

// A name's hash worked out ahead of its add (msgHashAhead), and which hash
// the index used then.
struct AheadHash {
    uint64_t hash;
    bool sip;
};

// Adds `field`, a new one from fieldNew or fieldMake, as the last field unless
// a field of its name exists. 0: the message owns the field from now on.
// -1 when the name is taken or memory runs out: the message is unchanged and
// the caller still owns the field.
// `nameHash`, when given, is the hash of the field's name from msgHashAhead.
int32_t msgAddField(velkMsg *msg, velkMsgField *field, const AheadHash *nameHash = nullptr) noexcept;

// The field named by the `length` bytes at `name`, or null: the look-up of
// velkMsgGetFieldValue for a caller that knows the name's length. A name
// holding a zero byte is no field's. Only reads the message, as
// velkMsgGetFieldValue does.
const velkMsgField *msgFindField(const velkMsg *msg, const char *name, size_t length) noexcept;

// For a decode: about `more` fields are coming after those the message has
// (a count of the pairs ahead, which may be too high, never too low by
// much). When the message's arrays must next grow they grow to room for that
// many at once, not by doubling. Returns the field count at which the message
// wants a fresh count: when the fields reach what was expected, or earlier
// when an index made for an older count is about to grow, as its growth moves
// every entry. `more` 0: nothing is expected, later adds grow as usual.
size_t msgExpectMore(velkMsg *msg, size_t more) noexcept;

// True when the message's name index is larger than a core's caches hold,
// so that a probe into it is likely to wait for memory. Inline, as a decode
// asks for every pair.
inline bool msgIndexOutgrowsCache(const velkMsg *msg) noexcept
{
    // 2^11 groups of 96 bytes: 192 KiB, about a core's own cache.
    return msg->index.mask >= (size_t{1} << 11) - 1;
}

// For a name about to be added: its hash under the message's index key into
// `hash` (good for its add unless an add before it hands the index over),
// and the load of its group in the index started, so that the add, some work
// later, finds the group in cache. False, with nothing done, while the
// message has no index. Inline, as a large decode asks for every pair.
inline bool msgHashAhead(const velkMsg *msg, const char *name, size_t length, AheadHash &hash) noexcept
{
    if (!msg->index.groups) {
        return false;
    }
    hash.hash = nameIndexHash(msg->index, name, length);
    hash.sip = msg->index.sip;
    nameIndexPrefetch(msg->index, hash.hash);
    return true;
}

#endif
