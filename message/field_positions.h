// SPDX-License-Identifier: MIT
// Where each field of a message stands, by index, so that velkMsgGetField is
// one step whatever the index, and safe from many threads at once on a
// message nobody is changing. Private to the library.
//
// The writer (an add, a remove: never more than one thread, and no reader
// beside it) keeps room for every field and marks what it has moved out of
// date; readers fill the array in from the list the first time they need it
// and publish how far it is filled with a release store. Readers of a message
// below fieldPositionsFrom fields walk the list from its head instead.
#ifndef VELK_MESSAGE_FIELD_POSITIONS_H
#define VELK_MESSAGE_FIELD_POSITIONS_H

#include <stdint.h>

#include <atomic>

#include "velksupport.h"

// Below this many fields a walk from the head is as quick as the array.
constexpr int32_t fieldPositionsFrom = 16;

struct FieldPositionsBlock;

// Part of the message record, which velkMsgNew sets to {}: no array yet.
// The writer sets the block; readers of a const message fill its entries in,
// through atomic_ref.
struct FieldPositions {
    FieldPositionsBlock *block; // null: no array yet
    int32_t room; // the writer's copy: fields that need no growth (0 until the first reserve)
};

// The part of fieldPositionsReserve past its first check.
int32_t fieldPositionsGrow(FieldPositions &positions, int32_t count, size_t expected) noexcept;

// Makes room for `count` fields before the list grows to that many, when the
// array is made or grown: by doubling, or for exactly `expected` fields when
// that is at least `count` (a decode that counted the fields to come); its contents
// stay valid, since an add only puts a field at the end. -1 when memory runs
// out: the add must then fail, so that reading by index never falls back to
// walking a large list. Inline, as every add asks.
inline int32_t fieldPositionsReserve(FieldPositions &positions, int32_t count, size_t expected = 0) noexcept
{
    return count <= positions.room ? 0 : fieldPositionsGrow(positions, count, expected);
}

// A field left the list: the positions after it moved, so readers fill the
// array in again. The room stays.
void fieldPositionsForget(FieldPositions &positions) noexcept;

// Releases the array with its message.
void fieldPositionsFree(FieldPositions &positions) noexcept;

// The array's header; the nodes follow it in the same block.
struct FieldPositionsBlock {
    int32_t capacity; // room for this many nodes
    int32_t filled;   // the first `filled` nodes are those of the list now
};

// The node at `index` of `fields`, which the caller has checked is below its
// count, or null: a short list walked, or the array filled in up to `index`.
// Only reads the message, as fieldPositionsFilled does.
listNode *fieldPositionsFind(const FieldPositions &positions, const list *fields, int32_t index) noexcept;

// The node at `index` of `fields` (the caller has checked it is below the
// count) when the array has it filled in already, as it has for nearly every
// read; else null, and fieldPositionsFind finds it. Only reads the message:
// any number of threads may call it at once while no thread changes the
// message. Inline: reading every field by index costs a load each.
inline listNode *fieldPositionsFilled(const FieldPositions &positions, const list *fields, int32_t index) noexcept
{
    if (fields->count >= fieldPositionsFrom) {
        // Every add of the 16th field on kept room for it, so the block is
        // there and large enough.
        FieldPositionsBlock *block = positions.block;
        if (index < std::atomic_ref(block->filled).load(std::memory_order_acquire)) {
            return std::atomic_ref(reinterpret_cast<listNode **>(block + 1)[index]).load(std::memory_order_relaxed);
        }
    }
    return nullptr;
}

#endif
