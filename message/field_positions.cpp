// SPDX-License-Identifier: MIT
// The positions array: room kept by the writer, contents filled in by
// readers. Every access a reader makes goes through std::atomic_ref, so
// readers racing to fill the same entries store the same nodes without a
// data race, and a reader that sees `filled` sees every entry below it.
#include "field_positions.h"

#include <atomic>

#include "heap.h"

// The header of one heap block; the nodes follow it.
namespace {

static_assert(sizeof(FieldPositionsBlock) % alignof(listNode *) == 0);

listNode **nodesOf(FieldPositionsBlock *block)
{
    return reinterpret_cast<listNode **>(block + 1);
}

size_t blockSize(int64_t capacity)
{
    return sizeof(FieldPositionsBlock) + static_cast<size_t>(capacity) * sizeof(listNode *);
}

listNode *walkTo(const list *fields, int32_t index)
{
    listNode *node = fields->first;
    for (int32_t at = 0; node && at < index; ++at) {
        node = node->next;
    }
    return node;
}

// Makes the first `count` entries those of the list, from where the last
// reader left off, and publishes them. Returns how many are now filled.
int32_t fillTo(FieldPositionsBlock *block, const list *fields, int32_t count)
{
    listNode **nodes = nodesOf(block);
    int32_t at = std::atomic_ref(block->filled).load(std::memory_order_acquire);
    listNode *node = at ? std::atomic_ref(nodes[at - 1]).load(std::memory_order_relaxed)->next : fields->first;
    for (; at < count && node; ++at, node = node->next) {
        std::atomic_ref(nodes[at]).store(node, std::memory_order_relaxed);
    }
    // Release, not relaxed: another reader that loads `filled` with acquire
    // (fieldPositionsFilled) reads the entries below it without filling them
    // itself, so the entries' stores must be visible before the count is.
    // Relaxed would let a weakly ordered CPU (ARM, POWER) show it the new
    // count and an old or null entry. x86 orders stores anyway and
    // ThreadSanitizer sees no race between atomic accesses, so no test here
    // can tell the two apart: keep it release.
    std::atomic_ref(block->filled).store(at, std::memory_order_release);
    return at;
}

} // namespace

int32_t fieldPositionsGrow(FieldPositions &positions, int32_t count, size_t expected) noexcept
{
    FieldPositionsBlock *block = positions.block;
    if (block ? count <= block->capacity : count < fieldPositionsFrom) {
        positions.room = block ? block->capacity : fieldPositionsFrom - 1;
        return 0;
    }
    // Doubling keeps the copies linear in the number of adds; a decode that
    // counted the fields to come asks for room for exactly them.
    int64_t capacity = block ? 2 * int64_t{block->capacity} : 2 * int64_t{fieldPositionsFrom};
    if (expected >= static_cast<uint64_t>(count)) {
        capacity = expected < INT32_MAX ? static_cast<int64_t>(expected) : INT32_MAX;
    }
    capacity = capacity < count ? count : capacity;
    capacity = capacity > INT32_MAX ? INT32_MAX : capacity;
    auto *grown = static_cast<FieldPositionsBlock *>(heapResize(block, blockSize(capacity)));
    if (!grown) {
        return -1;
    }
    if (!block) {
        grown->filled = 0;
    }
    grown->capacity = static_cast<int32_t>(capacity);
    positions.block = grown;
    positions.room = grown->capacity;
    return 0;
}

void fieldPositionsForget(FieldPositions &positions) noexcept
{
    if (positions.block) {
        std::atomic_ref(positions.block->filled).store(0, std::memory_order_relaxed);
    }
}

void fieldPositionsFree(FieldPositions &positions) noexcept
{
    heapRelease(positions.block);
    positions.block = nullptr;
    positions.room = 0;
}

listNode *fieldPositionsFind(const FieldPositions &positions, const list *fields, int32_t index) noexcept
{
    const int32_t count = fields->count;
    if (count < fieldPositionsFrom) {
        return walkTo(fields, index);
    }
    // Readers only fill the block in.
    FieldPositionsBlock *block = positions.block;
    int32_t filled = std::atomic_ref(block->filled).load(std::memory_order_acquire);
    if (index >= filled) {
        filled = fillTo(block, fields, count);
    }
    if (index >= filled) {
        return nullptr; // the list is shorter than its count says
    }
    return std::atomic_ref(nodesOf(block)[index]).load(std::memory_order_relaxed);
}
