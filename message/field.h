// SPDX-License-Identifier: MIT
// One field of a message: its record and the functions that make, read and
// release it. Private to the library; the message that holds fields in order
// and by name is message.h.
#ifndef VELK_MESSAGE_FIELD_H
#define VELK_MESSAGE_FIELD_H

#include <stddef.h>
#include <stdint.h>

#include "field_store.h"
#include "velkmsg.h"

// A field lives in one piece of memory: this record, one byte that says
// where the piece is (0: a heap block of its own; else its size in the
// message's store, in units of fieldStoreAlign), then the name and, right
// after its terminator, the value.
struct velkMsgField {
    size_t nameLength;  // strlen(name)
    size_t valueLength; // strlen(value)
    listNode *node;     // the list node holding this field, once appended
};

// The field's own copy of its name.
inline char *fieldName(const velkMsgField *field) noexcept
{
    return const_cast<char *>(reinterpret_cast<const char *>(field + 1) + 1);
}

// The field's own copy of its value.
inline char *fieldValue(const velkMsgField *field) noexcept
{
    return fieldName(field) + field->nameLength + 1;
}

// The bytes the field takes in its message's store, or 0 for a field in a
// heap block of its own.
inline size_t fieldStoreBytes(const velkMsgField *field) noexcept
{
    return *reinterpret_cast<const unsigned char *>(field + 1) * fieldStoreAlign;
}

inline bool fieldInStore(const velkMsgField *field) noexcept
{
    return fieldStoreBytes(field) != 0;
}

// The field that a node of a message's list holds.
inline velkMsgField *fieldAt(const listNode *node) noexcept
{
    return static_cast<velkMsgField *>(node->element);
}

// A new field with room for a name of `nameLength` and a value of
// `valueLength` bytes, both zero-terminated already and the rest for the
// caller to fill; null when memory runs out. A short one goes into `store`
// when one is given: with `mayGrow` into a new chunk when the store is full
// (for a decode, whose failure to take one is running out of memory), else
// then into a heap block. A long one, or one without a store, takes a heap
// block. Released by fieldKill, or for a stored one by fieldDrop or with its
// store.
velkMsgField *fieldMake(size_t nameLength, size_t valueLength, FieldStore *store = nullptr,
                        bool mayGrow = false) noexcept;

// Readies `piece`, of `stored` bytes in a store (0: a heap block of its own),
// as a field of those lengths: its record, its place and the terminators.
inline velkMsgField *fieldInit(void *piece, size_t stored, size_t nameLength, size_t valueLength) noexcept
{
    auto *field = static_cast<velkMsgField *>(piece);
    static_assert(fieldStoreLargest / fieldStoreAlign <= UINT8_MAX);
    *reinterpret_cast<unsigned char *>(field + 1) = static_cast<unsigned char>(stored / fieldStoreAlign);
    field->nameLength = nameLength;
    field->valueLength = valueLength;
    field->node = nullptr;
    fieldName(field)[nameLength] = '\0';
    fieldValue(field)[valueLength] = '\0';
    return field;
}

// fieldMake for a decode (`mayGrow`), inline where the field is short and the
// store's chunk has room for it, as it has for most pairs of a block.
inline velkMsgField *fieldMakeForDecode(size_t nameLength, size_t valueLength, FieldStore &store) noexcept
{
    if (nameLength <= fieldStoreLargest && valueLength <= fieldStoreLargest) { // no overflow below
        const size_t size = sizeof(velkMsgField) + 1 + nameLength + valueLength + 2;
        void *taken = size <= fieldStoreLargest ? fieldStoreTake(store, size, false) : nullptr;
        if (taken) {
            return fieldInit(taken, fieldStorePiece(size), nameLength, valueLength);
        }
    }
    return fieldMake(nameLength, valueLength, &store, true);
}

// Sets the lengths of a field that fieldMake made with room for a longer name
// and value (an escaped text's length, before it was unescaped into it):
// `nameLength`, and `valueLength` for the value that follows the name's
// terminator. A field in `store`, which must be the last piece it handed out,
// gives back the bytes it does not need.
inline void fieldFit(velkMsgField *field, size_t nameLength, size_t valueLength, FieldStore &store) noexcept
{
    field->nameLength = nameLength;
    field->valueLength = valueLength;
    const size_t piece = fieldStoreBytes(field);
    const size_t fits = fieldStorePiece(sizeof(velkMsgField) + 1 + nameLength + valueLength + 2);
    if (piece > fits) {
        fieldStoreTrimLast(store, piece - fits);
        *reinterpret_cast<unsigned char *>(field + 1) = static_cast<unsigned char>(fits / fieldStoreAlign);
    }
}

// A new field holding copies of `name` (`nameLength` bytes, its strlen) and
// `value`, in `store` when one is given and it takes the field (see
// fieldStoreTakesAdds), or null when either is null or memory runs out.
velkMsgField *fieldNew(const char *name, size_t nameLength, const char *value, FieldStore *store) noexcept;

// Releases a field made for a message's `store` that the message did not
// take; the space it took in the store is free again.
void fieldDrop(velkMsgField *field, FieldStore &store) noexcept;

// Releases a field and its strings, unless it lives in its message's store;
// null does nothing.
void fieldKill(velkMsgField *field) noexcept;

#endif
