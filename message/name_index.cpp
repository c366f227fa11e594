// Linear probing with backward-shift deletion, kept at most half full so that
// a probe for a new name ends after about two slots.
#include "name_index.h"

#include <string.h>

#include "heap.h"
#include "message.h"

namespace {

constexpr size_t firstSize = 64;

// Places an entry known to be absent into a table with a free slot.
void place(NameSlot *slots, size_t mask, velkMsgField *field, uint32_t tag)
{
    size_t at = tag & mask;
    while (slots[at].tag) {
        at = (at + 1) & mask;
    }
    slots[at] = NameSlot{tag, field};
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
            if (index.slots[i].tag) {
                place(slots, size - 1, index.slots[i].field, index.slots[i].tag);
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

velkMsgField *nameIndexFind(const NameIndex &index, const char *name, size_t length,
                            uint64_t hash) noexcept
{
    const uint32_t tag = nameIndexTag(hash);
    for (size_t at = tag & index.mask; index.slots[at].tag; at = (at + 1) & index.mask) {
        if (index.slots[at].tag == tag) {
            velkMsgField *field = index.slots[at].field;
            if (field->nameLength == length && memcmp(fieldName(field), name, length) == 0) {
                return field;
            }
        }
    }
    return nullptr;
}

bool nameIndexReserve(NameIndex &index, size_t count) noexcept
{
    size_t size = index.slots ? index.mask + 1 : 0;
    if (count <= size / 2) {
        return true;
    }
    size_t wanted = size ? size : firstSize;
    while (count > wanted / 2) {
        if (wanted > SIZE_MAX / 2) {
            return false;
        }
        wanted *= 2;
    }
    return resize(index, wanted);
}

void nameIndexInsert(NameIndex &index, velkMsgField *field, uint64_t hash) noexcept
{
    place(index.slots, index.mask, field, nameIndexTag(hash));
    index.used++;
}

void nameIndexRemove(NameIndex &index, const velkMsgField *field, uint64_t hash) noexcept
{
    const uint32_t tag = nameIndexTag(hash);
    size_t at = tag & index.mask;
    while (index.slots[at].field != field || index.slots[at].tag != tag) {
        if (!index.slots[at].tag) {
            return; // not indexed: nothing to take out
        }
        at = (at + 1) & index.mask;
    }
    // Shift back every later entry of the run that may move into the hole.
    size_t hole = at;
    for (size_t next = (hole + 1) & index.mask; index.slots[next].tag; next = (next + 1) & index.mask) {
        size_t home = index.slots[next].tag & index.mask;
        // The entry may fill the hole unless its home lies cyclically in (hole, next].
        bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!stays) {
            index.slots[hole] = index.slots[next];
            hole = next;
        }
    }
    index.slots[hole] = NameSlot{0, nullptr};
    index.used--;
}

bool nameIndexBuild(NameIndex &index, const list *fields, const void *salt) noexcept
{
    nameIndexFree(index);
    if (!nameIndexReserve(index, static_cast<size_t>(fields->count) + 1)) {
        return false;
    }
    index.key = sipKeyFor(salt);
    for (listNode *node = fields->first; node; node = node->next) {
        auto *field = static_cast<velkMsgField *>(node->element);
        if (field) {
            place(index.slots, index.mask, field, nameIndexTag(nameIndexHash(index, fieldName(field), field->nameLength)));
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
