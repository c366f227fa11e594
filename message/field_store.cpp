// The store of a message's short fields: the inner area, then chunks taken
// from the heap in one size, each handed out end to end.
#include "field_store.h"

#include "heap.h"

struct StoreChunk {
    StoreChunk *older; // the chunk taken before this one, or null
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
    store.live = 0;
}

void *fieldStoreTakeChunk(FieldStore &store, size_t size) noexcept
{
    auto *chunk = static_cast<StoreChunk *>(heapAlloc(chunkBytes));
    if (!chunk) {
        return nullptr;
    }
    chunk->older = store.chunks;
    store.chunks = chunk;
    store.free = reinterpret_cast<char *>(chunk + 1) + size;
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
