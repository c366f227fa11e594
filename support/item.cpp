// SPDX-License-Identifier: MIT
// Byte items: a length and a block of the item's own.
#include <string.h>

#include "heap.h"
#include "velksupport.h"

extern "C" {

item *itemNew(const void *data, uint32_t length)
{
    // A length without bytes behind it would make the copy read through null.
    if (length > 0 && !data) {
        return nullptr;
    }
    item *it = static_cast<item *>(heapAllocZero(sizeof *it));
    if (!it) {
        return nullptr;
    }
    if (length > 0) {
        it->data = static_cast<unsigned char *>(heapAlloc(length));
        if (!it->data) {
            heapRelease(it);
            return nullptr;
        }
        memcpy(it->data, data, length);
        it->length = length;
    }
    return it;
}

item *itemDuplicate(const item *src)
{
    return src ? itemNew(src->data, src->length) : nullptr;
}

void itemKill(item *it)
{
    if (it) {
        heapRelease(it->data);
        heapRelease(it);
    }
}

} // extern "C"
