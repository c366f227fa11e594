// SPDX-License-Identifier: MIT
// The name index of a message: open addressing from names to the message's
// fields, keyed per message, so lookups cost the same whatever names an
// attacker sends. Names of up to 16 bytes are hashed by a keyed multiply-mix,
// a few times quicker than SipHash-1-3; an add whose probe runs past
// nameProbeLimit groups hands the index over to SipHash-1-3 for every name
// for good, so no choice of names makes probes long, even against a key that
// leaked. Only messages past a few fields have an index.
#ifndef VELK_MESSAGE_NAME_INDEX_H
#define VELK_MESSAGE_NAME_INDEX_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "field.h"
#include "short_hash.h"
#include "simd_x86.h"
#include "siphash.h"
#include "velksupport.h"

// Below this many fields a walk along the list is cheaper than hashing; a
// message of this many fields or more always has its index.
constexpr int32_t nameIndexFrom = 24;

// Slots come in groups of eight: their tags (the low half of each name's
// hash, or one of the two marks below), then their fields. A probe compares
// a group's tags at once and reads a field only where a tag matches; the
// group is the unit of probing, 96 bytes, so the table can run 7/8 full at
// 12 bytes a slot.
constexpr size_t nameGroupSlots = 8;
constexpr uint32_t nameTagFree = 0;    // never used since the table was made or grown
constexpr uint32_t nameTagVacated = 1; // held an entry that was removed
struct NameGroup {
    uint32_t tags[nameGroupSlots];
    velkMsgField *fields[nameGroupSlots];
};

#if defined(VELK_SSE2)
// One bit per slot of a group, from its eight 32-bit lanes of all ones or zeros.
inline unsigned nameLaneBits(__m128i low, __m128i high) noexcept
{
    const __m128i halves = _mm_packs_epi32(low, high);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(halves, _mm_setzero_si128())));
}

inline __m128i nameTagsLow(const NameGroup &group) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(group.tags));
}

inline __m128i nameTagsHigh(const NameGroup &group) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(group.tags + 4));
}
#endif

// The slots of `group` whose tag is `tag`, one bit each.
inline unsigned nameGroupMatching(const NameGroup &group, uint32_t tag) noexcept
{
#if defined(VELK_SSE2)
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(tag));
    return nameLaneBits(_mm_cmpeq_epi32(nameTagsLow(group), wanted), _mm_cmpeq_epi32(nameTagsHigh(group), wanted));
#else
    unsigned bits = 0;
    for (unsigned i = 0; i < nameGroupSlots; ++i) {
        bits |= static_cast<unsigned>(group.tags[i] == tag) << i;
    }
    return bits;
#endif
}

// The slots of `group` that are free or vacated, the only tags below 2.
inline unsigned nameGroupOpen(const NameGroup &group) noexcept
{
#if defined(VELK_SSE2)
    const __m128i zero = _mm_setzero_si128();
    return nameLaneBits(_mm_cmpeq_epi32(_mm_srli_epi32(nameTagsLow(group), 1), zero),
                        _mm_cmpeq_epi32(_mm_srli_epi32(nameTagsHigh(group), 1), zero));
#else
    unsigned bits = 0;
    for (unsigned i = 0; i < nameGroupSlots; ++i) {
        bits |= static_cast<unsigned>(group.tags[i] <= nameTagVacated) << i;
    }
    return bits;
#endif
}

// The field named `name` (`length` bytes) among the slots of `group` marked
// in `slots` (those whose tag is the name's), or null.
inline velkMsgField *nameGroupField(const NameGroup &group, unsigned slots, const char *name, size_t length) noexcept
{
    for (; slots; slots &= slots - 1) {
        velkMsgField *field = group.fields[__builtin_ctz(slots)];
        if (field->nameLength == length && memcmp(fieldName(field), name, length) == 0) {
            return field;
        }
    }
    return nullptr;
}

struct NameIndex {
    NameGroup *groups; // null: no index
    size_t mask;       // group count - 1; the count is a power of two
    size_t used;       // entries
    size_t vacated;    // slots marked nameTagVacated
    size_t limit;      // entries and vacated slots may fill this many: 7/8 of the slots
    SipKey key;
    bool sip;          // every name hashed by SipHash-1-3: handed over
};

// An add whose probe visits more groups than this hands the index over to
// SipHash. A table at most 7/8 full has about two groups in five full even
// when its hashes spread perfectly, so a bound of 16 groups was reached by
// chance in about one decode of 100,000 plain names in twenty (measured); at
// 64 a probe that long by chance is rarer than one add in 10^20, while a
// flood still pays at most 64 groups an add before the hand-over.
constexpr size_t nameProbeLimit = 64;

// The hash of a name under the index's key and its hash of the moment.
inline uint64_t nameIndexHash(const NameIndex &index, const char *name, size_t length) noexcept
{
    return !index.sip && length <= nameShortHashMost ? nameShortHash(index.key, name, length)
                                                     : sipHash13(index.key, name, length);
}

// Hands the index over to SipHash-1-3 for every name: its entries hashed
// again into a table of the same size. False when memory runs out; the index
// is then as it was. Hashes worked out before are no longer good.
bool nameIndexHandOver(NameIndex &index) noexcept;

// Where an absent name goes in the index, noted by the probe that found it
// absent, so that adding it probes once: the free slot that ended the probe,
// while the table has no vacated slot (one of those could come earlier). Good
// for the table it was found in (`table`), until that table changes.
struct NameRoom {
    const NameGroup *table = nullptr; // null: not noted
    size_t group;
    unsigned slot;
    bool crowded = false; // the probe visited more than nameProbeLimit groups
};

// The tag of a hash; the two marks are never tags, so such a hash takes 2 or 3.
inline uint32_t nameIndexTag(uint64_t hash) noexcept
{
    auto tag = static_cast<uint32_t>(hash);
    return tag > nameTagVacated ? tag : tag + 2;
}

// nameIndexFind past its home group: a probe from the start.
velkMsgField *nameIndexProbe(const NameIndex &index, const char *name, size_t length, uint64_t hash,
                             NameRoom *room) noexcept;

// The field named `name` (`length` bytes, `hash` from nameIndexHash), or null,
// and then, when `room` is given, where the name would go into `room`.
// Inline for what ends most look-ups and adds, the name's home group, as a
// group with a free slot ends every probe: a look-up finds the name there or
// learns it is absent, and an add of a new name finds the group without its
// tag and with a free slot. Only a probe that must go past makes a call.
inline velkMsgField *nameIndexFind(const NameIndex &index, const char *name, size_t length, uint64_t hash,
                                   NameRoom *room = nullptr) noexcept
{
    const uint32_t tag = nameIndexTag(hash);
    const size_t at = tag & index.mask;
    const NameGroup &group = index.groups[at];
    const unsigned free = nameGroupMatching(group, nameTagFree);
    const unsigned matching = nameGroupMatching(group, tag);
    if (!room) {
        if (velkMsgField *field = nameGroupField(group, matching, name, length)) {
            return field;
        }
        return free != 0 ? nullptr : nameIndexProbe(index, name, length, hash, nullptr);
    }
    // An add finds its name rarely (a block that repeats a name), and then
    // the probe finds it.
    if (free == 0 || matching != 0) {
        return nameIndexProbe(index, name, length, hash, room);
    }
    // With no vacated slot anywhere, the home group's free slot is the first
    // of the probe with room.
    *room = NameRoom{index.vacated == 0 ? index.groups : nullptr, at, static_cast<unsigned>(__builtin_ctz(free)),
                     false};
    return nullptr;
}

// Starts loading the group where a probe for `hash` begins.
inline void nameIndexPrefetch(const NameIndex &index, uint64_t hash) noexcept
{
    __builtin_prefetch(&index.groups[nameIndexTag(hash) & index.mask]);
}

// The part of nameIndexReserve past its first check, which found no room.
bool nameIndexGrow(NameIndex &index, size_t count, size_t expected) noexcept;

// Makes room for `count` entries, growing the table (or clearing it of
// vacated slots) so that entries and vacated slots fill at most 7/8 of it;
// a table that must grow grows to room for `expected` entries if that is
// more. False when memory runs out; the index is then as it was. Inline, as
// every add asks and almost every time there is room.
inline bool nameIndexReserve(NameIndex &index, size_t count, size_t expected = 0) noexcept
{
    return count + index.vacated <= index.limit || nameIndexGrow(index, count, expected);
}

// Adds `field`, whose name is absent, into room made by nameIndexReserve, by
// a probe.
void nameIndexPlace(NameIndex &index, velkMsgField *field, uint64_t hash) noexcept;

// Adds `field`, whose name is absent, into room made by nameIndexReserve: at
// `room` when that was noted in the table as it is now, else by a probe.
inline void nameIndexInsert(NameIndex &index, velkMsgField *field, uint64_t hash,
                            const NameRoom *room = nullptr) noexcept
{
    if (room && room->table == index.groups) {
        NameGroup &group = index.groups[room->group];
        group.tags[room->slot] = nameIndexTag(hash);
        group.fields[room->slot] = field;
        index.used++;
    } else {
        nameIndexPlace(index, field, hash);
    }
}

// Takes `field` out. Its slot becomes free when its group has a free slot
// (no probe went past that group), else vacated; nameIndexReserve clears
// vacated slots away before they fill the table.
void nameIndexRemove(NameIndex &index, const velkMsgField *field, uint64_t hash) noexcept;

// Puts `now` in the slot of `was`, a field of the same name (hash `hash`)
// that the index holds: a field whose value was replaced. Allocates nothing.
void nameIndexReplace(NameIndex &index, const velkMsgField *was, velkMsgField *now, uint64_t hash) noexcept;

// Builds the index over every field of `fields` under a fresh key salted with
// `salt`, with room for one field more, or for `expected` entries if that is
// more. False when memory runs out, leaving no index.
bool nameIndexBuild(NameIndex &index, const list *fields, const void *salt, size_t expected = 0) noexcept;

// Releases the table; afterwards there is no index. Safe on an empty index.
void nameIndexFree(NameIndex &index) noexcept;

#endif
