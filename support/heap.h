/*
 * heap.h - the one place where velkmsg and its support stand-in take memory.
 *
 * Every block comes from the standard heap, so allocmFreeFixed and itemKill
 * release any of them. Keeping the calls behind these three wrappers gives
 * the allocation-failure tests a single seam: in a VELKMSG_FAULT_INJECTION
 * build each wrapper first asks heapFaultNext() whether to fail. A release
 * build compiles them to the bare calls.
 */
#ifndef VELK_SUPPORT_HEAP_H
#define VELK_SUPPORT_HEAP_H

#include <stdlib.h>

#ifdef VELKMSG_FAULT_INJECTION
#include "fault.h"
#define VELK_HEAP_FAIL() heapFaultNext()
#else
#define VELK_HEAP_FAIL() 0
#endif

static inline void *heapAlloc(size_t size)
{
    return VELK_HEAP_FAIL() ? NULL : malloc(size);
}

static inline void *heapAllocZero(size_t size)
{
    return VELK_HEAP_FAIL() ? NULL : calloc(1, size);
}

/* Like realloc, but a failure leaves the block intact and a size of 0 still
 * gives a block, so that null always means "out of memory". */
static inline void *heapResize(void *block, size_t size)
{
    return VELK_HEAP_FAIL() ? NULL : realloc(block, size ? size : 1);
}

#endif
