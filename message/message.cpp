// The message object: creation, fields, body and destruction.
#include <string.h>

#include "heap.h"
#include "message.h"

namespace {

const velkMsgField *fieldAt(const listNode *node)
{
    return static_cast<const velkMsgField *>(node->element);
}

// Takes `field` out of the message: out of the index, then out of the list.
void removeField(velkMsg *msg, velkMsgField *field, NameKey &key)
{
    if (msg->index.slots) {
        if (!key.hashed) {
            key.hash = nameIndexHash(msg->index, key.name, key.length);
            key.hashed = true;
        }
        nameIndexRemove(msg->index, field, key.hash);
    }
    fieldPositionsForget(msg->positions); // the fields after it move down
    listNode *node = field->node;
    fieldKill(listPtrRemoveFromList(&node));
}

} // namespace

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
    nameIndexFree(msg->index);
    fieldPositionsFree(msg->positions);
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

velkMsgField *msgFindName(const velkMsg *msg, NameKey &key) noexcept
{
    if (msg->index.slots) {
        if (!key.hashed) {
            key.hash = nameIndexHash(msg->index, key.name, key.length);
            key.hashed = true;
        }
        return nameIndexFind(msg->index, key.name, key.length, key.hash);
    }
    for (listNode *node = msg->fields->first; node; node = node->next) {
        auto *field = static_cast<velkMsgField *>(node->element);
        // Length and first byte settle most mismatches without a call.
        if (field && field->name && field->nameLength == key.length &&
            (key.length == 0 || field->name[0] == key.name[0]) &&
            memcmp(field->name, key.name, key.length) == 0) {
            return field;
        }
    }
    return nullptr;
}

// The field named `name` in `msg`, or null (always for a null name).
static velkMsgField *findField(const velkMsg *msg, const char *name) noexcept
{
    if (!msg || !msg->fields || !name) {
        return nullptr;
    }
    NameKey key{name, strlen(name), 0, false};
    return msgFindName(msg, key);
}

listNode *msgFindField(const velkMsg *msg, const char *name) noexcept
{
    velkMsgField *field = findField(msg, name);
    return field ? field->node : nullptr;
}

int32_t msgAppendField(velkMsg *msg, velkMsgField *field, NameKey &key) noexcept
{
    if (fieldPositionsReserve(msg->positions, msg->fields->count + 1) != 0) {
        return -1;
    }
    listNode *node = listAppend(msg->fields, field, 0);
    if (!node) {
        return -1;
    }
    field->node = node;
    // The index only speeds lookups up: when it cannot grow, names are found
    // by walking until a later field rebuilds it.
    if (msg->index.slots) {
        if (!key.hashed) {
            key.hash = nameIndexHash(msg->index, key.name, key.length);
            key.hashed = true;
        }
        nameIndexInsert(msg->index, field, key.hash);
    } else if (msg->fields->count >= nameIndexFrom) {
        nameIndexBuild(msg->index, msg->fields, msg, 0);
    }
    return 0;
}

void msgExpectFields(velkMsg *msg, size_t count) noexcept
{
    if (!msg->index.slots && count >= static_cast<size_t>(nameIndexFrom)) {
        nameIndexBuild(msg->index, msg->fields, msg, count);
    }
}

extern "C" {

int32_t velkMsgAddField(velkMsg *msg, const char *name, const char *value) noexcept
{
    if (!msg || !msg->fields) {
        return -1;
    }
    if (!name) {
        // A null name names no field: nothing to remove, nothing to add.
        return value ? -1 : 0;
    }
    NameKey key{name, strlen(name), 0, false};
    velkMsgField *found = msgFindName(msg, key);
    if (found) {
        if (value) {
            return -1;
        }
        removeField(msg, found, key);
        return 0;
    }
    if (!value) {
        return 0;
    }
    velkMsgField *field = fieldCopy(name, key.length, value, strlen(value));
    if (!field) {
        return -1;
    }
    // A field the list could not take was never added: release it and say so.
    if (msgAppendField(msg, field, key) != 0) {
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
    const listNode *node = fieldPositionsNode(msg->positions, msg->fields, index);
    if (!node || !node->element) {
        return -1;
    }
    const velkMsgField *field = fieldAt(node);
    *name = field->name;
    *value = field->value;
    return 0;
}

const char *velkMsgGetFieldValue(const velkMsg *msg, const char *name) noexcept
{
    // Straight to the field: one cache miss fewer than through its node.
    const velkMsgField *field = findField(msg, name);
    return field ? field->value : nullptr;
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
