// SPDX-License-Identifier: MIT
/*
 * heap.h - the one place where velkmsg and its support stand-in take memory.
 *
 * Every block comes from the standard heap, so allocmFreeFixed and itemKill
 * release any of them. Keeping the calls behind these wrappers gives the
 * allocation-failure tests a single seam: in a VELKMSG_FAULT_INJECTION build
 * each wrapper first asks heapFaultNext() whether to fail, and every block
 * taken or released is reported so tests can count what is left outstanding.
 * Those three hooks come from the tests' fault injector
 * (tests/support/fault.cpp, a library of its own in such a build). A release
 * build compiles the wrappers to the bare calls.
 *
 * One rule for releasing: a block the library keeps to itself (a message, a
 * field, a table, a store chunk, a buffer that never reached the caller) is
 * released by the library through heapRelease; a block handed to the host
 * (an item's bytes from velkMsgEncode) is released by the host through the
 * support library (itemKill, allocmFreeFixed), which ends in heapRelease too.
 */
#ifndef VELK_COMMON_HEAP_H
#define VELK_COMMON_HEAP_H

#include <stdlib.h>

#ifdef VELKMSG_FAULT_INJECTION
#ifdef __cplusplus
extern "C" {
#endif
/* 1 when the allocation about to be made must fail, else 0. Counts the
 * attempt either way. */
int heapFaultNext(void);
/* A block has been taken from the heap (null: nothing happened). */
void heapFaultTook(void *block);
/* A block is about to be released or resized (null: nothing happens). */
void heapFaultGiving(void *block);
#ifdef __cplusplus
}
#endif
#define VELK_HEAP_FAIL() heapFaultNext()
#define VELK_HEAP_TOOK(block) heapFaultTook(block)
#define VELK_HEAP_GIVING(block) heapFaultGiving(block)
#else
#define VELK_HEAP_FAIL() 0
#define VELK_HEAP_TOOK(block) ((void)0)
#define VELK_HEAP_GIVING(block) ((void)0)
#endif

static inline void *heapAlloc(size_t size)
{
    if (VELK_HEAP_FAIL()) {
        return NULL;
    }
    void *block = malloc(size);
    VELK_HEAP_TOOK(block);
    return block;
}

static inline void *heapAllocZero(size_t size)
{
    if (VELK_HEAP_FAIL()) {
        return NULL;
    }
    void *block = calloc(1, size);
    VELK_HEAP_TOOK(block);
    return block;
}

/* Like realloc, but a failure leaves the block intact and a size of 0 still
 * gives a block, so that null always means "out of memory". */
static inline void *heapResize(void *block, size_t size)
{
    if (VELK_HEAP_FAIL()) {
        return NULL;
    }
    VELK_HEAP_GIVING(block);
    void *grown = realloc(block, size ? size : 1);
    VELK_HEAP_TOOK(grown ? grown : block);
    return grown;
}

/* Releases a block from any of the wrappers above; null does nothing. */
static inline void heapRelease(void *block)
{
    VELK_HEAP_GIVING(block);
    free(block);
}

#endif
