// SPDX-License-Identifier: MIT
// One field: a name and a value, each the field's own copy, in one piece of
// memory with the record.
#include <stdint.h>
#include <string.h>

#include "field.h"
#include "heap.h"

static_assert(alignof(velkMsgField) <= fieldStoreAlign);

velkMsgField *fieldMake(size_t nameLength, size_t valueLength, FieldStore *store, bool mayGrow) noexcept
{
    // The record, the byte that says where it lives, and two terminators.
    constexpr size_t head = sizeof(velkMsgField) + 1;
    if (nameLength > SIZE_MAX - head - 2 || valueLength > SIZE_MAX - head - 2 - nameLength) {
        return nullptr;
    }
    const size_t size = head + nameLength + valueLength + 2;
    const bool fits = store && size <= fieldStoreLargest;
    void *piece = fits ? fieldStoreTake(*store, size, mayGrow) : nullptr;
    const size_t stored = piece ? fieldStorePiece(size) : 0;
    if (!piece && !(fits && mayGrow)) {
        piece = heapAlloc(size);
    }
    if (!piece) {
        return nullptr;
    }
    return fieldInit(piece, stored, nameLength, valueLength);
}

velkMsgField *fieldNew(const char *name, size_t nameLength, const char *value, FieldStore *store) noexcept
{
    if (!name || !value) {
        return nullptr;
    }
    const size_t valueLength = strlen(value);
    velkMsgField *field = fieldMake(nameLength, valueLength, store, store && fieldStoreTakesAdds(*store));
    if (field) {
        memcpy(fieldName(field), name, nameLength);
        memcpy(fieldValue(field), value, valueLength);
    }
    return field;
}

void fieldKill(velkMsgField *field) noexcept
{
    // The name and value live in the record's own block; a stored field's
    // piece goes with its store.
    if (field && !fieldInStore(field)) {
        heapRelease(field);
    }
}

void fieldDrop(velkMsgField *field, FieldStore &store) noexcept
{
    if (!fieldInStore(field)) {
        fieldKill(field);
        return;
    }
    // Nothing was taken from the store since this field: its space is the
    // last handed out.
    fieldStoreTakeBack(store, field, fieldStoreBytes(field));
}
