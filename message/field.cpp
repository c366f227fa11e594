// One field: a name and a value, each the field's own copy, in one block with the record.
#include <stdint.h>
#include <string.h>

#include "heap.h"
#include "message.h"

velkMsgField *fieldMake(size_t nameLength, size_t valueLength) noexcept
{
    constexpr size_t head = sizeof(velkMsgField);
    if (nameLength > SIZE_MAX - head - 2 || valueLength > SIZE_MAX - head - 2 - nameLength) {
        return nullptr;
    }
    auto *field = static_cast<velkMsgField *>(heapAlloc(head + nameLength + valueLength + 2));
    if (!field) {
        return nullptr;
    }
    field->name = reinterpret_cast<char *>(field) + head;
    field->value = field->name + nameLength + 1;
    field->nameLength = nameLength;
    field->valueLength = valueLength;
    field->node = nullptr;
    field->name[nameLength] = '\0';
    field->value[valueLength] = '\0';
    return field;
}

velkMsgField *fieldNew(const char *name, const char *value) noexcept
{
    if (!name || !value) {
        return nullptr;
    }
    const size_t nameLength = strlen(name);
    const size_t valueLength = strlen(value);
    velkMsgField *field = fieldMake(nameLength, valueLength);
    if (field) {
        memcpy(field->name, name, nameLength);
        memcpy(field->value, value, valueLength);
    }
    return field;
}

void fieldKill(void *element) noexcept
{
    // The name and value live in the record's own block.
    allocmFreeFixed(element);
}
