// One field: a name and a value, each the field's own copy.
#include "heap.h"
#include "message.h"

velkMsgField *fieldNew(const char *name, const char *value) noexcept
{
    if (!name || !value) {
        return nullptr;
    }
    auto *field = static_cast<velkMsgField *>(heapAllocZero(sizeof(velkMsgField)));
    if (!field) {
        return nullptr;
    }
    field->name = strdupFixed(name);
    field->value = strdupFixed(value);
    if (!field->name || !field->value) {
        fieldKill(field);
        return nullptr;
    }
    return field;
}

void fieldKill(void *element) noexcept
{
    auto *field = static_cast<velkMsgField *>(element);
    if (!field) {
        return;
    }
    allocmFreeFixed(field->name);
    field->name = nullptr;
    allocmFreeFixed(field->value);
    field->value = nullptr;
    allocmFreeFixed(field);
}
