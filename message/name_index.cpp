// SPDX-License-Identifier: MIT
// Open addressing by groups of eight slots, kept at most 7/8 full. A name's
// tag chooses its home group; a probe visits groups in triangular order
// (home, +1, +3, +6, ...), which reaches every group of a power-of-two table,
// and ends at the first group with a free slot: an entry is always placed
// in the first group of its order that has a free or vacated slot, so no
// probe for it stops short of it.
#include "name_index.h"

#include <string.h>

#include "field.h"
#include "heap.h"

namespace {

constexpr size_t firstGroups = 8; // 64 slots

// The entries and vacated slots a table of `groups` groups may hold: 7/8 of
// its slots.
constexpr size_t limitFor(size_t groups)
{
    return groups * nameGroupSlots - groups * nameGroupSlots / 8;
}

// Places an entry known to be absent into a table with a free slot.
void place(NameIndex &index, velkMsgField *field, uint32_t tag)
{
    for (size_t at = tag & index.mask, step = 1;; at = (at + step++) & index.mask) {
        NameGroup &group = index.groups[at];
        if (const unsigned bits = nameGroupOpen(group)) {
            const auto slot = static_cast<unsigned>(__builtin_ctz(bits));
            index.vacated -= group.tags[slot] == nameTagVacated;
            group.tags[slot] = tag;
            group.fields[slot] = field;
            return;
        }
    }
}

// Places an entry into a table being filled by a move, which has no vacated
// slot: the first group of its probe with a free slot takes it.
inline void placeMoved(NameGroup *table, size_t mask, velkMsgField *field, uint32_t tag)
{
    for (size_t at = tag & mask, step = 1;; at = (at + step++) & mask) {
        NameGroup &group = table[at];
        if (const unsigned bits = nameGroupMatching(group, nameTagFree)) {
            const auto slot = static_cast<unsigned>(__builtin_ctz(bits));
            group.tags[slot] = tag;
            group.fields[slot] = field;
            return;
        }
    }
}

// Moves the entries into a table of `groups` groups, leaving no vacated slot.
bool resize(NameIndex &index, size_t groups)
{
    if (groups > SIZE_MAX / sizeof(NameGroup)) {
        return false;
    }
    // Only the tags need clearing: a slot's field is read only where its tag
    // matches, and every tag but the free one is written with its field.
    auto *table = static_cast<NameGroup *>(heapAlloc(groups * sizeof(NameGroup)));
    if (!table) {
        return false;
    }
    for (size_t g = 0; g < groups; ++g) {
        memset(table[g].tags, 0, sizeof table[g].tags);
    }
    const size_t mask = groups - 1;
    if (index.groups) {
        for (size_t g = 0; g <= index.mask; ++g) {
            const NameGroup &group = index.groups[g];
            for (unsigned bits = ~nameGroupOpen(group) & 0xFFu; bits; bits &= bits - 1) {
                const auto slot = static_cast<unsigned>(__builtin_ctz(bits));
                placeMoved(table, mask, group.fields[slot], group.tags[slot]);
            }
        }
        heapRelease(index.groups);
    }
    index.groups = table;
    index.mask = mask;
    index.vacated = 0;
    index.limit = limitFor(groups);
    return true;
}

} // namespace

namespace {

template <bool withRoom>
velkMsgField *find(const NameIndex &index, const char *name, size_t length, uint64_t hash, NameRoom *room)
{
    const uint32_t tag = nameIndexTag(hash);
    for (size_t at = tag & index.mask, step = 1;; at = (at + step++) & index.mask) {
        if (withRoom && step > nameProbeLimit) {
            room->crowded = true;
        }
        const NameGroup &group = index.groups[at];
        // Both masks first: nothing of the group need be kept across memcmp.
        const unsigned matching = nameGroupMatching(group, tag);
        const unsigned free = nameGroupMatching(group, nameTagFree);
        if (velkMsgField *field = nameGroupField(group, matching, name, length)) {
            return field;
        }
        if (free) {
            // With no vacated slot anywhere, this first group with a free
            // slot is the first of the probe with room.
            if (withRoom && index.vacated == 0) {
                *room = NameRoom{index.groups, at, static_cast<unsigned>(__builtin_ctz(free)), room->crowded};
            }
            return nullptr;
        }
    }
}

} // namespace

velkMsgField *nameIndexProbe(const NameIndex &index, const char *name, size_t length, uint64_t hash,
                             NameRoom *room) noexcept
{
    if (room) {
        room->table = nullptr;
        room->crowded = false;
        return find<true>(index, name, length, hash, room);
    }
    return find<false>(index, name, length, hash, nullptr);
}

bool nameIndexHandOver(NameIndex &index) noexcept
{
    const size_t groups = index.mask + 1;
    auto *table = static_cast<NameGroup *>(heapAlloc(groups * sizeof(NameGroup)));
    if (!table) {
        return false;
    }
    for (size_t g = 0; g < groups; ++g) {
        memset(table[g].tags, 0, sizeof table[g].tags);
    }
    for (size_t g = 0; g < groups; ++g) {
        const NameGroup &group = index.groups[g];
        for (unsigned bits = ~nameGroupOpen(group) & 0xFFu; bits; bits &= bits - 1) {
            velkMsgField *field = group.fields[__builtin_ctz(bits)];
            const uint64_t hash = sipHash13(index.key, fieldName(field), field->nameLength);
            placeMoved(table, index.mask, field, nameIndexTag(hash));
        }
    }
    heapRelease(index.groups);
    index.groups = table;
    index.vacated = 0;
    index.sip = true;
    return true;
}

bool nameIndexGrow(NameIndex &index, size_t count, size_t expected) noexcept
{
    // nameIndexReserve found no room for `count`.
    count = count < expected ? expected : count;
    // Grow, unless the entries fill at most half the table: then clearing
    // the vacated slots makes the room, and half a table of removals and adds
    // must pass before that is needed again.
    size_t groups = index.groups ? index.mask + 1 : firstGroups;
    if (index.groups && count > groups * nameGroupSlots / 2) {
        groups *= 2;
    }
    while (count > limitFor(groups)) {
        if (groups > SIZE_MAX / 2 / sizeof(NameGroup)) {
            return false;
        }
        groups *= 2;
    }
    return resize(index, groups);
}

void nameIndexPlace(NameIndex &index, velkMsgField *field, uint64_t hash) noexcept
{
    place(index, field, nameIndexTag(hash));
    index.used++;
}

void nameIndexRemove(NameIndex &index, const velkMsgField *field, uint64_t hash) noexcept
{
    const uint32_t tag = nameIndexTag(hash);
    for (size_t at = tag & index.mask, step = 1;; at = (at + step++) & index.mask) {
        NameGroup &group = index.groups[at];
        for (unsigned bits = nameGroupMatching(group, tag); bits; bits &= bits - 1) {
            const auto slot = static_cast<unsigned>(__builtin_ctz(bits));
            if (group.fields[slot] == field) {
                // A probe ends at a group with a free slot, so none goes past
                // this group if it has one: the slot may be free again.
                const bool probesEndHere = nameGroupMatching(group, nameTagFree) != 0;
                group.tags[slot] = probesEndHere ? nameTagFree : nameTagVacated;
                group.fields[slot] = nullptr;
                index.vacated += !probesEndHere;
                index.used--;
                return;
            }
        }
        if (nameGroupMatching(group, nameTagFree)) {
            return; // not indexed: nothing to take out
        }
    }
}

void nameIndexReplace(NameIndex &index, const velkMsgField *was, velkMsgField *now, uint64_t hash) noexcept
{
    const uint32_t tag = nameIndexTag(hash);
    for (size_t at = tag & index.mask, step = 1;; at = (at + step++) & index.mask) {
        NameGroup &group = index.groups[at];
        for (unsigned bits = nameGroupMatching(group, tag); bits; bits &= bits - 1) {
            const auto slot = static_cast<unsigned>(__builtin_ctz(bits));
            if (group.fields[slot] == was) {
                group.fields[slot] = now;
                return;
            }
        }
        if (nameGroupMatching(group, nameTagFree)) {
            return; // not indexed: nothing to replace
        }
    }
}

bool nameIndexBuild(NameIndex &index, const list *fields, const void *salt, size_t expected) noexcept
{
    nameIndexFree(index);
    if (!nameIndexReserve(index, static_cast<size_t>(fields->count) + 1, expected)) {
        return false;
    }
    index.key = sipKeyFor(salt);
    index.sip = false;
    for (listNode *node = fields->first; node; node = node->next) {
        velkMsgField *field = fieldAt(node);
        if (field) {
            nameIndexInsert(index, field, nameIndexHash(index, fieldName(field), field->nameLength));
        }
    }
    return true;
}

void nameIndexFree(NameIndex &index) noexcept
{
    heapRelease(index.groups);
    index.groups = nullptr;
    index.mask = 0;
    index.used = 0;
    index.vacated = 0;
    index.limit = 0;
    index.sip = false;
}
