// SPDX-License-Identifier: MIT
// Where a message keeps its short fields, instead of a heap block each: laid
// end to end, first in a small area inside the message's own block, then in
// chunks the message owns. A message takes one allocation per few dozen
// fields, and a small one none for its fields. Private to the library.
//
// Space is never handed back one field at a time: a removed field's bytes stay
// until the message goes, or until its last stored field goes, when every
// chunk is released and the inner area is used afresh. So that fields which
// come and go cannot make the store grow without end, an add takes a new
// chunk only while the removed fields' bytes are no more than the stored
// fields' own (fieldStoreTakesAdds); past that, adds take heap blocks. The
// store thus holds at most twice the most its fields ever needed, plus a
// chunk; a decode fills it once and takes from it as it needs.
#ifndef VELK_MESSAGE_FIELD_STORE_H
#define VELK_MESSAGE_FIELD_STORE_H

#include <stddef.h>

struct StoreChunk;

// Every piece starts at a multiple of this.
constexpr size_t fieldStoreAlign = 8;

// The area inside the message: room for the fields of a small message.
constexpr size_t fieldStoreInner = 512;

// The largest piece the store hands out; a longer field takes a block of its
// own, so a chunk never wastes more than this at its end.
constexpr size_t fieldStoreLargest = 128;

// Part of the message record; fieldStoreInit readies it.
struct FieldStore {
    StoreChunk *chunks; // newest first
    char *free;         // the first unused byte of the inner area or the newest chunk
    char *end;          // one past the last byte of that area or chunk
    size_t held;        // bytes handed out since the store was last empty
    size_t live;        // of those, the bytes of fields not yet removed
    alignas(fieldStoreAlign) char inner[fieldStoreInner];
};

// An empty store, handing out its inner area first.
void fieldStoreInit(FieldStore &store) noexcept;

// `size` rounded up to a whole piece.
constexpr size_t fieldStorePiece(size_t size)
{
    return (size + fieldStoreAlign - 1) & ~(fieldStoreAlign - 1);
}

// Takes a new chunk and `piece` bytes from it; null when memory runs out.
void *fieldStoreTakeChunk(FieldStore &store, size_t piece) noexcept;

// fieldStorePiece(size) bytes (size at most fieldStoreLargest), or null when
// there is no room and `mayGrow` is false, or memory runs out (the store is
// then as it was).
inline void *fieldStoreTake(FieldStore &store, size_t size, bool mayGrow) noexcept
{
    const size_t piece = fieldStorePiece(size);
    void *taken = store.free;
    if (static_cast<size_t>(store.end - store.free) >= piece) {
        store.free += piece;
    } else if (!mayGrow || !(taken = fieldStoreTakeChunk(store, piece))) {
        return nullptr;
    }
    store.held += piece;
    store.live += piece;
    return taken;
}

// Whether an add may take a new chunk: the removed fields' bytes are no more
// than the stored fields' own.
inline bool fieldStoreTakesAdds(const FieldStore &store) noexcept
{
    return store.held - store.live <= store.live;
}

// A stored field of `piece` bytes was removed; with the last of them, every
// chunk is released.
void fieldStoreGive(FieldStore &store, size_t piece) noexcept;

// Takes back the `piece` bytes at `taken`, the last piece handed out, for a
// field that never went in.
void fieldStoreTakeBack(FieldStore &store, void *taken, size_t piece) noexcept;

// Gives back the last `bytes` (a multiple of fieldStoreAlign) of the last
// piece handed out, which needed less than it was given.
inline void fieldStoreTrimLast(FieldStore &store, size_t bytes) noexcept
{
    store.free -= bytes;
    store.held -= bytes;
    store.live -= bytes;
}

// Releases every chunk; the store is empty again. For a message that is going,
// or one none of whose stored fields is left.
void fieldStoreFree(FieldStore &store) noexcept;

#endif
