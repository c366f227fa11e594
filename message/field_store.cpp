// SPDX-License-Identifier: MIT
// The store of a message's short fields: the inner area, then chunks taken
// from the heap in one size, each handed out end to end.
#include "field_store.h"

#include "heap.h"

struct StoreChunk {
    StoreChunk *older; // the chunk taken before this one, or null
    char *olderFree;   // where the store stood when this chunk was taken,
    char *olderEnd;    // so that taking back its first piece can release it
};

namespace {

// A chunk block of 1,024 bytes, within what glibc keeps in its per-thread
// cache, like the list's node chunks: a large message released and the next
// one decoded reuse the same blocks instead of the heap being trimmed and
// faulted in again.
constexpr size_t chunkBytes = 1024;

static_assert(sizeof(StoreChunk) % fieldStoreAlign == 0);
static_assert(fieldStoreLargest <= chunkBytes - sizeof(StoreChunk));
static_assert(fieldStoreInner % fieldStoreAlign == 0);

} // namespace

void fieldStoreInit(FieldStore &store) noexcept
{
    store.chunks = nullptr;
    store.free = store.inner;
    store.end = store.inner + fieldStoreInner;
    store.held = 0;
    store.live = 0;
}

void *fieldStoreTakeChunk(FieldStore &store, size_t piece) noexcept
{
    auto *chunk = static_cast<StoreChunk *>(heapAlloc(chunkBytes));
    if (!chunk) {
        return nullptr;
    }
    chunk->older = store.chunks;
    chunk->olderFree = store.free;
    chunk->olderEnd = store.end;
    store.chunks = chunk;
    store.free = reinterpret_cast<char *>(chunk + 1) + piece;
    store.end = reinterpret_cast<char *>(chunk) + chunkBytes;
    return chunk + 1;
}

void fieldStoreFree(FieldStore &store) noexcept
{
    for (StoreChunk *chunk = store.chunks; chunk;) {
        StoreChunk *older = chunk->older;
        heapRelease(chunk);
        chunk = older;
    }
    fieldStoreInit(store);
}

void fieldStoreGive(FieldStore &store, size_t piece) noexcept
{
    store.live -= piece;
    if (store.live == 0) {
        fieldStoreFree(store);
    }
}

void fieldStoreTakeBack(FieldStore &store, void *taken, size_t piece) noexcept
{
    store.held -= piece;
    store.live -= piece;
    store.free = static_cast<char *>(taken);
    StoreChunk *chunk = store.chunks;
    if (chunk && store.free == reinterpret_cast<char *>(chunk + 1)) {
        // The piece was the chunk's first: the chunk goes, as if never taken.
        store.chunks = chunk->older;
        store.free = chunk->olderFree;
        store.end = chunk->olderEnd;
        heapRelease(chunk);
    }
}
