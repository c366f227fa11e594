// The blocks a decoded message keeps its fields in. A decode makes every
// field at once and most fields are short, so instead of a heap block each
// they are laid end to end in chunks the message owns: one allocation and one
// release per few dozen fields. Private to the library.
//
// Space is never handed back one field at a time: a removed field's bytes stay
// until the message goes, or until its last stored field goes, when every
// chunk is released. So the store never holds more than the decode put in it.
#ifndef VELK_MESSAGE_FIELD_STORE_H
#define VELK_MESSAGE_FIELD_STORE_H

#include <stddef.h>

struct StoreChunk;

// Part of the message record, zero-filled with it: no chunk yet.
struct FieldStore {
    StoreChunk *chunks; // newest first
    char *free;         // the newest chunk's first unused byte
    char *end;          // one past its last byte
    size_t live;        // stored fields not yet removed
};

// The largest piece the store hands out; a longer field takes a block of its
// own, so a chunk never wastes more than this at its end.
constexpr size_t fieldStoreLargest = 128;

// Every piece starts at a multiple of this.
constexpr size_t fieldStoreAlign = 8;

// `size` bytes (at most fieldStoreLargest), aligned to fieldStoreAlign, or
// null when memory runs out (the store is then as it was).
void *fieldStoreTake(FieldStore &store, size_t size) noexcept;

// Releases every chunk; the store is empty again.
void fieldStoreFree(FieldStore &store) noexcept;

#endif
