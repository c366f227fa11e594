// SPDX-License-Identifier: MIT
// String copies, resizing and release, all on the standard heap.
#include <string.h>

#include "heap.h"
#include "velksupport.h"

extern "C" {

char *strdupFixed(const char *s)
{
    if (!s) {
        return nullptr;
    }
    size_t size = strlen(s) + 1;
    char *copy = static_cast<char *>(heapAlloc(size));
    if (copy) {
        memcpy(copy, s, size);
    }
    return copy;
}

void *allocmReallocFixed(void *block, size_t size)
{
    return heapResize(block, size);
}

void allocmFreeFixed(void *block)
{
    heapRelease(block);
}

} // extern "C"
