// The message object: creation, fields, body and destruction.
#include <string.h>

#include "heap.h"
#include "message.h"

extern "C" {

velkMsg *velkMsgNew(void) noexcept
{
    auto *msg = static_cast<velkMsg *>(heapAllocZero(sizeof(velkMsg)));
    if (!msg) {
        return nullptr;
    }
    msg->fields = listNew(fieldKill);
    if (!msg->fields) {
        velkMsgKill(msg);
        return nullptr;
    }
    return msg;
}

void velkMsgKill(velkMsg *msg) noexcept
{
    if (!msg) {
        return;
    }
    if (msg->fields) {
        listKill(&msg->fields);
        msg->fields = nullptr;
    }
    if (msg->body) {
        itemKill(msg->body);
        msg->body = nullptr;
    }
    allocmFreeFixed(msg);
}

} // extern "C"

listNode *msgFindField(const velkMsg *msg, const char *name) noexcept
{
    if (!msg || !msg->fields || !name) {
        return nullptr;
    }
    for (listNode *node = msg->fields->first; node; node = node->next) {
        auto *field = static_cast<const velkMsgField *>(node->element);
        if (field && field->name && strcmp(field->name, name) == 0) {
            return node;
        }
    }
    return nullptr;
}

extern "C" {

int32_t velkMsgAddField(velkMsg *msg, const char *name, const char *value) noexcept
{
    if (!msg || !msg->fields) {
        return -1;
    }
    listNode *node = msgFindField(msg, name);
    if (node) {
        if (value) {
            return -1;
        }
        fieldKill(listPtrRemoveFromList(&node));
        return 0;
    }
    if (!value) {
        return 0;
    }
    velkMsgField *field = fieldNew(name, value);
    if (!field) {
        return -1;
    }
    // A field the list could not take was never added: release it and say so.
    if (!listAppend(msg->fields, field, 0)) {
        fieldKill(field);
        return -1;
    }
    return 0;
}

int32_t velkMsgGetField(const velkMsg *msg, int32_t index, const char **name,
                        const char **value) noexcept
{
    if (!msg || !msg->fields || !name || !value || index < 0 || index >= msg->fields->count) {
        return -1;
    }
    listNode *node = listPtrIndex(msg->fields, index);
    if (!node || !node->element) {
        return -1;
    }
    auto *field = static_cast<const velkMsgField *>(node->element);
    *name = field->name;
    *value = field->value;
    return 0;
}

const char *velkMsgGetFieldValue(const velkMsg *msg, const char *name) noexcept
{
    listNode *node = msgFindField(msg, name);
    if (!node || !node->element) {
        return nullptr;
    }
    return static_cast<const velkMsgField *>(node->element)->value;
}

int32_t velkMsgAddBinaryField(velkMsg *msg, const void *reserved, const item *body) noexcept
{
    (void)reserved;
    if (!msg) {
        return -1;
    }
    if (msg->body) {
        if (body) {
            return -1;
        }
        itemKill(msg->body);
        msg->body = nullptr;
        return 0;
    }
    if (!body) {
        return 0;
    }
    msg->body = itemDuplicate(body);
    return msg->body ? 0 : -1;
}

const item *velkMsgGetBinaryFieldValue(const velkMsg *msg) noexcept
{
    return msg ? msg->body : nullptr;
}

} // extern "C"
