// SPDX-License-Identifier: MIT
// The doubly linked list of the support library: O(1) append and unlink.
//
// Nodes do not take a heap block each. A list hands them out from chunks it
// owns: the first few live in the list's own block, later ones in chunks that
// double up to a fixed size, and a released node goes onto the list's reuse
// list for the next append. listKill releases the chunks with the list. So a
// message of a few fields takes no block for its nodes, and a large one takes
// one block per few hundred nodes instead of one per node. Every chunk is a
// plain block of the standard heap.
//
// Built with VELK_SUPPORT_PLAIN_NODES, every node is a heap block of its own,
// released when it is unlinked or the list killed: a host's plain list. The
// benchmark builds the library so a second time (bench/CMakeLists.txt), to
// show velkmsg's own speed apart from the pooled nodes.
#include <stdint.h>

#include "heap.h"
#include "velksupport.h"

namespace {

// One chunk of nodes; the nodes follow this header in the same block.
struct NodeChunk {
    NodeChunk *older; // the chunk taken before this one, or null
};

static_assert(sizeof(NodeChunk) % alignof(listNode) == 0);

constexpr uint32_t nodesInList = 7;      // the nodes inside the list's own block
constexpr uint32_t firstChunkNodes = 16; // the first chunk; each next one doubles
// Chunks stop growing at 32 nodes, a block of 1,032 bytes: the largest that
// glibc keeps in its per-thread cache. Measured on messages of 10^5 and 10^6
// fields, chunks of 8 KiB and 32 KiB made freeing a large message give its
// pages back to the kernel and the next message fault them in again (up to
// 15 times the page faults); chunks of this size did not.
constexpr uint32_t mostChunkNodes = 32;

#ifdef VELK_SUPPORT_PLAIN_NODES
constexpr bool plainNodes = true;
#else
constexpr bool plainNodes = false;
#endif

// The block listNew hands out. Hosts and velkmsg see only `shown`, the
// declared `list`; the pool behind it is the stand-in's own.
struct PooledList {
    list shown;             // first, so that a list's address is its block's
    listNode *reusable;     // released nodes, through `next`
    listNode *unused;       // the next never-used node of the newest chunk
    listNode *unusedEnd;    // one past the newest chunk's last node
    NodeChunk *chunks;      // newest first; the list's own nodes are not here
    uint32_t nextChunkNodes;
    listNode own[nodesInList];
};

PooledList *poolOf(list *l)
{
    return reinterpret_cast<PooledList *>(l);
}

listNode *nodesOf(NodeChunk *chunk)
{
    return reinterpret_cast<listNode *>(chunk + 1);
}

// A node for one more element, or null when memory runs out (the pool is
// then as it was).
listNode *takeNode(PooledList *pool)
{
    if constexpr (plainNodes) {
        return static_cast<listNode *>(heapAlloc(sizeof(listNode)));
    }
    if (listNode *node = pool->reusable) {
        pool->reusable = node->next;
        return node;
    }
    if (pool->unused == pool->unusedEnd) {
        const uint32_t count = pool->nextChunkNodes;
        auto *chunk = static_cast<NodeChunk *>(heapAlloc(sizeof(NodeChunk) + count * sizeof(listNode)));
        if (!chunk) {
            return nullptr;
        }
        chunk->older = pool->chunks;
        pool->chunks = chunk;
        pool->unused = nodesOf(chunk);
        pool->unusedEnd = pool->unused + count;
        pool->nextChunkNodes = count < mostChunkNodes ? 2 * count : count;
    }
    return pool->unused++;
}

} // namespace

extern "C" {

list *listNew(void (*destroy)(void *element))
{
    auto *pool = static_cast<PooledList *>(heapAlloc(sizeof(PooledList)));
    if (!pool) {
        return nullptr;
    }
    pool->shown = list{nullptr, nullptr, 0, destroy};
    pool->reusable = nullptr;
    pool->unused = pool->own;
    pool->unusedEnd = pool->own + nodesInList;
    pool->chunks = nullptr;
    pool->nextChunkNodes = firstChunkNodes;
    return &pool->shown;
}

listNode *listAppend(list *l, void *element, int32_t flags)
{
    (void)flags;
    if (!l) {
        return nullptr;
    }
    listNode *node = takeNode(poolOf(l));
    if (!node) {
        return nullptr;
    }
    *node = listNode{l->last, nullptr, l, element};
    if (l->last) {
        l->last->next = node;
    } else {
        l->first = node;
    }
    l->last = node;
    l->count++;
    return node;
}

listNode *listPtrIndex(const list *l, int32_t index)
{
    if (!l || index < 0 || index >= l->count) {
        return nullptr;
    }
    listNode *node = l->first;
    while (node && index-- > 0) {
        node = node->next;
    }
    return node;
}

void *listPtrRemoveFromList(listNode **nodeRef)
{
    if (!nodeRef || !*nodeRef) {
        return nullptr;
    }
    listNode *node = *nodeRef;
    list *l = node->owner;
    if (node->prev) {
        node->prev->next = node->next;
    } else if (l) {
        l->first = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else if (l) {
        l->last = node->prev;
    }
    void *element = node->element;
    if (plainNodes) {
        if (l) {
            l->count--;
        }
        heapRelease(node);
    } else if (l) {
        l->count--;
        // The node goes back to its list for the next append.
        PooledList *pool = poolOf(l);
        *node = listNode{nullptr, pool->reusable, nullptr, nullptr};
        pool->reusable = node;
    }
    *nodeRef = nullptr;
    return element;
}

void listKill(list **ref)
{
    if (!ref || !*ref) {
        return;
    }
    list *l = *ref;
    if (l->destroy || plainNodes) {
        for (listNode *node = l->first; node;) {
            listNode *next = node->next;
            if (l->destroy) {
                l->destroy(node->element);
            }
            if (plainNodes) {
                heapRelease(node);
            }
            node = next;
        }
    }
    PooledList *pool = poolOf(l);
    for (NodeChunk *chunk = pool->chunks; chunk;) {
        NodeChunk *older = chunk->older;
        heapRelease(chunk);
        chunk = older;
    }
    heapRelease(pool);
    *ref = nullptr;
}

} // extern "C"
