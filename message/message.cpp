// SPDX-License-Identifier: MIT
// The message object: creation, fields, body and destruction.
#include <string.h>

#include "heap.h"
#include "message.h"

namespace {

// The hash of `key` under the message's index key, worked out at most once
// per key. Only for a message that has its index.
uint64_t keyHash(const velkMsg *msg, NameKey &key)
{
    if (!key.hashed) {
        key.hash = nameIndexHash(msg->index, key.name, key.length);
        key.hashed = true;
    }
    return key.hash;
}

// The field named by `key`, or null. The field holds its list node. With an
// index one probe; without one (fewer than nameIndexFrom fields) a walk.
// `forAdd`: the name is about to be added if absent, so the probe also notes
// where it would go (key.room). Inline into each caller: it is most of an
// add's and a lookup's own work.
[[gnu::always_inline]] inline velkMsgField *findField(const velkMsg *msg, NameKey &key, bool forAdd = false)
{
    if (msg->index.groups) {
        return nameIndexFind(msg->index, key.name, key.length, keyHash(msg, key), forAdd ? &key.room : nullptr);
    }
    // No index: the message has fewer than nameIndexFrom fields.
    for (listNode *node = msg->fields->first; node; node = node->next) {
        velkMsgField *field = fieldAt(node);
        // Length and first byte settle most mismatches without a call.
        if (field && field->nameLength == key.length &&
            (key.length == 0 || fieldName(field)[0] == key.name[0]) &&
            memcmp(fieldName(field), key.name, key.length) == 0) {
            return field;
        }
    }
    return nullptr;
}

// Takes `field` out of the message: out of the index, then out of the list.
void removeField(velkMsg *msg, velkMsgField *field, NameKey &key)
{
    if (msg->index.groups) {
        nameIndexRemove(msg->index, field, keyHash(msg, key));
    }
    fieldPositionsForget(msg->positions); // the fields after it move down
    listNode *node = field->node;
    listPtrRemoveFromList(&node);
    if (!fieldInStore(field)) {
        fieldKill(field);
        msg->blockFields--;
    } else {
        fieldStoreGive(msg->store, fieldStoreBytes(field));
    }
}

// Puts `now`, a new field of the same name, in the place of `was`, which
// goes: the same node, so the same index, and the same slot in the name
// index. Allocates nothing. A stored field's space goes back to the store as
// a removed field's does, so sets count toward the store's limit as a remove
// and an add would.
void replaceField(velkMsg *msg, velkMsgField *was, velkMsgField *now, NameKey &key)
{
    now->node = was->node;
    now->node->element = now;
    if (msg->index.groups) {
        nameIndexReplace(msg->index, was, now, keyHash(msg, key));
    }
    msg->blockFields += !fieldInStore(now);
    if (!fieldInStore(was)) {
        fieldKill(was);
        msg->blockFields--;
    } else {
        fieldStoreGive(msg->store, fieldStoreBytes(was));
    }
}

// Makes room in the index for one field more; the message that reaches
// nameIndexFrom fields gets its index here. False when memory runs out.
// An add whose probe ran long (key.room.crowded) first hands the index over
// to SipHash; the key's hash is then worked out again.
bool indexRoomForOneMore(velkMsg *msg, NameKey &key)
{
    if (msg->index.groups) {
        if (key.room.crowded && !msg->index.sip) {
            if (!nameIndexHandOver(msg->index)) {
                return false;
            }
            key.hashed = false;
            key.room.table = nullptr;
        }
        return nameIndexReserve(msg->index, msg->index.used + 1, msg->expectedFields);
    }
    if (static_cast<size_t>(msg->fields->count) + 1 < static_cast<size_t>(nameIndexFrom)) {
        return true;
    }
    return nameIndexBuild(msg->index, msg->fields, msg, msg->expectedFields);
}

// Appends `field`, named by `key` and known to be new, as the last field.
// Every allocation comes before the field goes in, so the add either happens
// whole or not at all: -1 when memory runs out, the message unchanged and the
// field still the caller's. A positions array or an index made for this field
// goes with it; room merely grown in one stays for the next add. Never a
// fallback to walking: from nameIndexFrom fields on there is an index or no
// add, and a message whose positions array cannot grow takes no more fields.
[[gnu::always_inline]] inline int32_t appendField(velkMsg *msg, velkMsgField *field, NameKey &key)
{
    const bool hadPositions = msg->positions.block != nullptr;
    const bool hadIndex = msg->index.groups != nullptr;
    if (fieldPositionsReserve(msg->positions, msg->fields->count + 1, msg->expectedFields) != 0) {
        return -1;
    }
    // Almost every add finds the index there, its probe short and room in it.
    const bool roomNow = msg->index.groups && !key.room.crowded &&
                         msg->index.used + 1 + msg->index.vacated <= msg->index.limit;
    listNode *node = roomNow || indexRoomForOneMore(msg, key) ? listAppend(msg->fields, field, 0) : nullptr;
    if (!node) {
        if (!hadIndex) {
            nameIndexFree(msg->index);
        }
        // Over the stand-in support library this never runs: the 16th add,
        // which makes the array, takes its node from a chunk the 8th took.
        // It stays for a host's own list, which may take a block for every
        // node (as the consumer test's does), so that an append failing
        // after the array was made leaves the message as it was.
        if (!hadPositions) {
            fieldPositionsFree(msg->positions);
        }
        return -1;
    }
    field->node = node;
    msg->blockFields += !fieldInStore(field);
    if (msg->index.groups) {
        nameIndexInsert(msg->index, field, keyHash(msg, key), &key.room);
    }
    return 0;
}

// The name and value of the field at `node` into `name` and `value`: 0, or
// -1 for no node or a node holding no field.
int32_t fieldOut(const listNode *node, const char **name, const char **value)
{
    if (!node || !node->element) {
        return -1;
    }
    const velkMsgField *field = fieldAt(node);
    *name = fieldName(field);
    *value = fieldValue(field);
    return 0;
}

} // namespace

int32_t msgAddField(velkMsg *msg, velkMsgField *field, const AheadHash *nameHash) noexcept
{
    NameKey key{fieldName(field), field->nameLength};
    // A hash worked out before the index was handed over is no longer good.
    if (nameHash && nameHash->sip == msg->index.sip) {
        key.hash = nameHash->hash;
        key.hashed = true;
    }
    if (findField(msg, key, true)) {
        return -1;
    }
    return appendField(msg, field, key);
}

const velkMsgField *msgFindField(const velkMsg *msg, const char *name, size_t length) noexcept
{
    NameKey key{name, length};
    return findField(msg, key);
}

size_t msgExpectMore(velkMsg *msg, size_t more) noexcept
{
    if (more == 0) {
        msg->expectedFields = 0;
        return SIZE_MAX;
    }
    const auto count = static_cast<size_t>(msg->fields->count);
    msg->expectedFields = count + more;
    // The count at which the next add grows the index.
    const size_t indexFull = msg->index.groups ? msg->index.limit - msg->index.vacated : 0;
    return indexFull > count && indexFull < msg->expectedFields ? indexFull : msg->expectedFields;
}

extern "C" {

velkMsg *velkMsgNew(void) noexcept
{
    // Not zero-filled: the store's inner area is written before it is read.
    auto *msg = static_cast<velkMsg *>(heapAlloc(sizeof(velkMsg)));
    if (!msg) {
        return nullptr;
    }
    msg->body = nullptr;
    msg->index = NameIndex{};
    msg->positions = FieldPositions{};
    msg->expectedFields = 0;
    fieldStoreInit(msg->store);
    msg->blockFields = 0;
    msg->fields = listNew(nullptr);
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
        // Only the fields in blocks of their own need a visit; the store
        // goes whole below.
        for (listNode *node = msg->blockFields ? msg->fields->first : nullptr; node; node = node->next) {
            fieldKill(fieldAt(node));
        }
        listKill(&msg->fields);
    }
    fieldStoreFree(msg->store); // after the list, whose fields may live there
    itemKill(msg->body);
    heapRelease(msg);
}

int32_t velkMsgAddField(velkMsg *msg, const char *name, const char *value) noexcept
{
    if (!msg || !msg->fields) {
        return -1;
    }
    if (!name) {
        // A null name names no field: nothing to remove, nothing to add.
        return value ? -1 : 0;
    }
    NameKey key{name, strlen(name)};
    if (!value) {
        velkMsgField *found = findField(msg, key);
        if (found) {
            removeField(msg, found, key);
        }
        return 0;
    }
    if (findField(msg, key, true)) {
        return -1; // the existing value stays
    }
    // Found absent above, so the copy is made only for a field that goes in;
    // one the message could not take (memory ran out) is released again.
    velkMsgField *field = fieldNew(name, key.length, value, &msg->store);
    if (!field) {
        return -1;
    }
    if (appendField(msg, field, key) != 0) {
        fieldDrop(field, msg->store);
        return -1;
    }
    return 0;
}

int32_t velkMsgGetFieldCount(const velkMsg *msg) noexcept
{
    return msg && msg->fields ? msg->fields->count : -1;
}

int32_t velkMsgSetField(velkMsg *msg, const char *name, const char *value) noexcept
{
    if (!msg || !msg->fields || !name || !value) {
        return -1;
    }
    NameKey key{name, strlen(name)};
    velkMsgField *found = findField(msg, key, true);
    // The new field is made whole before anything changes: when memory runs
    // out the message keeps its old value. `name` and `value` may be borrowed
    // from the field they replace, so the old one goes last.
    velkMsgField *field = fieldNew(name, key.length, value, &msg->store);
    if (!field) {
        return -1;
    }
    if (found) {
        replaceField(msg, found, field, key);
        return 0;
    }
    if (appendField(msg, field, key) != 0) {
        fieldDrop(field, msg->store);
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
    // An entry already filled in is read inline; the array is filled in, out
    // of line, only past it.
    const listNode *node = fieldPositionsFilled(msg->positions, msg->fields, index);
    if (!node) {
        return fieldOut(fieldPositionsFind(msg->positions, msg->fields, index), name, value);
    }
    return fieldOut(node, name, value);
}

const char *velkMsgGetFieldValue(const velkMsg *msg, const char *name) noexcept
{
    if (!msg || !msg->fields || !name) {
        return nullptr;
    }
    NameKey key{name, strlen(name)};
    const velkMsgField *field = findField(msg, key);
    return field ? fieldValue(field) : nullptr;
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
