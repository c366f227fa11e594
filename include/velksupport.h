// SPDX-License-Identifier: MIT
/*
 * velksupport.h - the common support library that velkmsg builds on.
 *
 * Hosts supply this library beside libvelkmsg; libvelksupport is the stand-in
 * that ships with velkmsg. Declared here are the eleven operations of it that
 * velkmsg is built against, and nothing else. velkmsg calls eight of them.
 * strdupFixed, allocmReallocFixed and listPtrIndex belong to the same set and
 * the stand-in provides them, but velkmsg has no use for them: it copies a
 * field's name and value into one block, sizes each block before making it,
 * and reads fields by index through positions it keeps itself (listPtrIndex
 * walks from the head at each call, which would make reading every field
 * quadratic). The record layouts below are part of the ABI: hosts and other
 * tools read and write `item` directly, and velkmsg walks `list` from `first`
 * along `next` and reads its `count`.
 *
 * One heap: blocks from the standard heap (malloc, calloc), from strdupFixed
 * and from allocmReallocFixed are one kind. allocmFreeFixed releases any of
 * them, and itemKill releases an item together with its `data`, whichever of
 * those it came from.
 */
#ifndef VELKSUPPORT_H
#define VELKSUPPORT_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELKSUPPORT_BUILD) && defined(__GNUC__)
#define VELKSUPPORT_API __attribute__((visibility("default")))
#else
#define VELKSUPPORT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A block of bytes that owns its `data` (null when `length` is 0). */
typedef struct item {
    uint32_t length;     /* number of bytes at `data` */
    unsigned char *data; /* the bytes; no terminator is implied */
} item;

typedef struct list list;
typedef struct listNode listNode;

/* One element of a list. `prev` and `owner` belong to the support library. */
struct listNode {
    listNode *prev;
    listNode *next;  /* following node, or null at the end */
    list *owner;
    void *element;   /* the stored pointer */
};

/* A doubly linked list whose elements are released by a destroyer. */
struct list {
    listNode *first; /* first node, or null when empty */
    listNode *last;
    int32_t count;   /* number of elements */
    void (*destroy)(void *element); /* stand-in's own: the element destroyer */
};

/* A new empty list that passes each element to `destroy` (which may be null)
 * when the list is killed. Null when memory runs out. */
VELKSUPPORT_API list *listNew(void (*destroy)(void *element));

/* Stores `element` after the last element; `flags` must be 0. Returns the new
 * node, or null when `l` is null or memory runs out (the list is unchanged). */
VELKSUPPORT_API listNode *listAppend(list *l, void *element, int32_t flags);

/* The node at position `index` from 0, or null when out of range or `l` is
 * null. Walks from the head: linear in `index`. */
VELKSUPPORT_API listNode *listPtrIndex(const list *l, int32_t index);

/* Unlinks the node held in `*node` from its list and releases the node (the
 * stand-in keeps it for the list's next append); returns its element, which
 * is not destroyed. `*node` is cleared. Null when `node` or `*node` is null. */
VELKSUPPORT_API void *listPtrRemoveFromList(listNode **node);

/* Passes each element to the list's destroyer, releases the list with all its
 * nodes and clears `*l`. Null `l` or `*l` does nothing. */
VELKSUPPORT_API void listKill(list **l);

/* A new item holding its own copy of `length` bytes from `data`. (null, 0)
 * gives an empty item with null `data`. Null when memory runs out, or when
 * `length` is above 0 and `data` is null. */
VELKSUPPORT_API item *itemNew(const void *data, uint32_t length);

/* An independent copy of `src`, or null when `src` is null, memory runs out,
 * or `src` claims bytes (`length` above 0) that it has no `data` for. */
VELKSUPPORT_API item *itemDuplicate(const item *src);

/* Releases `it` and its `data`. Null does nothing. */
VELKSUPPORT_API void itemKill(item *it);

/* A copy of the zero-terminated `s` from the standard heap, or null when `s`
 * is null or memory runs out. */
VELKSUPPORT_API char *strdupFixed(const char *s);

/* Resizes `block` (null: allocates) to `size` bytes, keeping its contents.
 * Null when memory runs out; the old block is then left intact. */
VELKSUPPORT_API void *allocmReallocFixed(void *block, size_t size);

/* Releases a block from the standard heap. Null does nothing. */
VELKSUPPORT_API void allocmFreeFixed(void *block);

#ifdef __cplusplus
}
#endif

#endif /* VELKSUPPORT_H */
