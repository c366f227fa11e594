// Where a message keeps its short fields, instead of a heap block each: laid
// end to end, first in a small area inside the message's own block, then, for
// the fields a decode makes, in chunks the message owns. A decode takes one
// allocation per few dozen fields, and a small message none for its fields.
// Private to the library.
//
// Space is never handed back one field at a time: a removed field's bytes stay
// until the message goes, or until its last stored field goes, when every
// chunk is released and the inner area is used afresh. Only a decode takes
// chunks, and an add only the inner area, so the store never holds more than
// a decode put in it plus that area, however fields come and go.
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
    size_t live;        // stored fields not yet removed
    alignas(fieldStoreAlign) char inner[fieldStoreInner];
};

// An empty store, handing out its inner area first.
void fieldStoreInit(FieldStore &store) noexcept;

// Takes a new chunk and `size` bytes from it; null when memory runs out.
void *fieldStoreTakeChunk(FieldStore &store, size_t size) noexcept;

// `size` bytes (at most fieldStoreLargest), aligned to fieldStoreAlign, or
// null when there is no room and `mayGrow` is false, or memory runs out (the
// store is then as it was).
inline void *fieldStoreTake(FieldStore &store, size_t size, bool mayGrow) noexcept
{
    size = (size + fieldStoreAlign - 1) & ~(fieldStoreAlign - 1);
    if (static_cast<size_t>(store.end - store.free) >= size) {
        void *taken = store.free;
        store.free += size;
        return taken;
    }
    return mayGrow ? fieldStoreTakeChunk(store, size) : nullptr;
}

// Releases every chunk; the store is empty again. For a message that is going,
// or one none of whose stored fields is left.
void fieldStoreFree(FieldStore &store) noexcept;

#endif
