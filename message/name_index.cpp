// Linear probing with backward-shift deletion; slots keep the hash so probes
// compare names only on a full 64-bit match.
#include "name_index.h"

#include <string.h>

#include "heap.h"
#include "message.h"

namespace {

constexpr size_t firstSize = 64;

const velkMsgField *fieldOf(const listNode *node)
{
    return static_cast<const velkMsgField *>(node->element);
}

// Places an entry known to be absent into a table with a free slot.
void place(NameSlot *slots, size_t mask, listNode *node, uint64_t hash)
{
    size_t at = static_cast<size_t>(hash) & mask;
    while (slots[at].node) {
        at = (at + 1) & mask;
    }
    slots[at] = NameSlot{node, hash};
}

// Moves the entries into a table of `size` slots.
bool resize(NameIndex &index, size_t size)
{
    if (size > SIZE_MAX / sizeof(NameSlot)) {
        return false;
    }
    auto *slots = static_cast<NameSlot *>(heapAllocZero(size * sizeof(NameSlot)));
    if (!slots) {
        return false;
    }
    if (index.slots) {
        for (size_t i = 0; i <= index.mask; ++i) {
            if (index.slots[i].node) {
                place(slots, size - 1, index.slots[i].node, index.slots[i].hash);
            }
        }
        allocmFreeFixed(index.slots);
    }
    index.slots = slots;
    index.mask = size - 1;
    return true;
}

} // namespace

uint64_t nameIndexHash(const NameIndex &index, const char *name, size_t length) noexcept
{
    return sipHash13(index.key, name, length);
}

listNode *nameIndexFind(const NameIndex &index, const char *name, size_t length,
                        uint64_t hash) noexcept
{
    for (size_t at = static_cast<size_t>(hash) & index.mask; index.slots[at].node;
         at = (at + 1) & index.mask) {
        const NameSlot &slot = index.slots[at];
        if (slot.hash == hash) {
            const velkMsgField *field = fieldOf(slot.node);
            if (field->nameLength == length && memcmp(field->name, name, length) == 0) {
                return slot.node;
            }
        }
    }
    return nullptr;
}

bool nameIndexInsert(NameIndex &index, listNode *node, uint64_t hash) noexcept
{
    size_t size = index.mask + 1;
    if ((index.used + 1) * 4 > size * 3 && !resize(index, size * 2)) {
        nameIndexFree(index);
        return false;
    }
    place(index.slots, index.mask, node, hash);
    index.used++;
    return true;
}

void nameIndexRemove(NameIndex &index, const listNode *node, uint64_t hash) noexcept
{
    size_t at = static_cast<size_t>(hash) & index.mask;
    while (index.slots[at].node != node) {
        if (!index.slots[at].node) {
            return; // not indexed: nothing to take out
        }
        at = (at + 1) & index.mask;
    }
    // Shift back every later entry of the run that may move into the hole.
    size_t hole = at;
    for (size_t next = (hole + 1) & index.mask; index.slots[next].node; next = (next + 1) & index.mask) {
        size_t home = static_cast<size_t>(index.slots[next].hash) & index.mask;
        // The entry may fill the hole unless its home lies cyclically in (hole, next].
        bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!stays) {
            index.slots[hole] = index.slots[next];
            hole = next;
        }
    }
    index.slots[hole] = NameSlot{nullptr, 0};
    index.used--;
}

bool nameIndexBuild(NameIndex &index, const list *fields, const void *salt) noexcept
{
    nameIndexFree(index);
    size_t size = firstSize;
    while (static_cast<size_t>(fields->count) * 4 >= size * 3) {
        size *= 2;
    }
    if (!resize(index, size)) {
        return false;
    }
    index.key = sipKeyFor(salt);
    for (listNode *node = fields->first; node; node = node->next) {
        const velkMsgField *field = fieldOf(node);
        if (field && field->name) {
            place(index.slots, index.mask, node, nameIndexHash(index, field->name, field->nameLength));
            index.used++;
        }
    }
    return true;
}

void nameIndexFree(NameIndex &index) noexcept
{
    allocmFreeFixed(index.slots);
    index.slots = nullptr;
    index.mask = 0;
    index.used = 0;
}
