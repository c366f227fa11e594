// The name index of a message: open addressing from names to the message's
// fields, keyed by SipHash-1-3 under a per-message key, so lookups cost the
// same whatever names an attacker sends. Only messages past a few fields have
// one.
#ifndef VELK_MESSAGE_NAME_INDEX_H
#define VELK_MESSAGE_NAME_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "siphash.h"
#include "velksupport.h"

// Below this many fields a walk along the list is cheaper than hashing; a
// message of this many fields or more always has its index.
constexpr int32_t nameIndexFrom = 24;

struct velkMsgField;

// One slot: the low half of a name's hash (0 marks a free slot) beside its
// field, so a lookup reads one cache line of the table and then the field.
struct NameSlot {
    uint32_t tag;
    velkMsgField *field;
};

struct NameIndex {
    NameSlot *slots; // null: no index
    size_t mask;     // slot count - 1; the count is a power of two
    size_t used;
    SipKey key;
};

uint64_t nameIndexHash(const NameIndex &index, const char *name, size_t length) noexcept;

// The field named `name` (`length` bytes, `hash` from nameIndexHash), or null.
velkMsgField *nameIndexFind(const NameIndex &index, const char *name, size_t length,
                            uint64_t hash) noexcept;

// The tag of a hash; 0 marks a free slot, so a hash whose low half is 0 takes 1.
inline uint32_t nameIndexTag(uint64_t hash) noexcept
{
    auto tag = static_cast<uint32_t>(hash);
    return tag ? tag : 1;
}

// Starts loading the slot where a probe for `hash` begins.
inline void nameIndexPrefetch(const NameIndex &index, uint64_t hash) noexcept
{
    __builtin_prefetch(&index.slots[nameIndexTag(hash) & index.mask]);
}

// Makes room for `count` entries, growing the table so that it stays at most
// half full. False when memory runs out; the index is then as it was.
bool nameIndexReserve(NameIndex &index, size_t count) noexcept;

// Adds `field`, whose name is absent, into room made by nameIndexReserve.
void nameIndexInsert(NameIndex &index, velkMsgField *field, uint64_t hash) noexcept;

// Takes `field` out; later entries shift back, so no tombstones accumulate.
void nameIndexRemove(NameIndex &index, const velkMsgField *field, uint64_t hash) noexcept;

// Builds the index over every field of `fields` under a fresh key salted with
// `salt`, with room for one field more. False when memory runs out, leaving
// no index.
bool nameIndexBuild(NameIndex &index, const list *fields, const void *salt) noexcept;

// Releases the table; afterwards there is no index. Safe on an empty index.
void nameIndexFree(NameIndex &index) noexcept;

#endif
