// The queue behind a large decode: fields go into the list at once, and into
// the index FieldQueue::depth fields later, by which time their slots have
// been prefetched. Names are still checked strictly in order, each against
// every field before it, so the first repeated name is the one reported.
#include "field_queue.h"

#include <string.h>

namespace {

bool sameName(const velkMsgField *a, const velkMsgField *b)
{
    return a->nameLength == b->nameLength && memcmp(a->name, b->name, a->nameLength) == 0;
}

// Checks and indexes the oldest queued field; true when its name repeats.
bool settleOldest(velkMsg *msg, FieldQueue &queue, velkMsgField **repeated)
{
    velkMsgField *field = queue.field[queue.first];
    const uint64_t hash = queue.hash[queue.first];
    queue.first = (queue.first + 1) % FieldQueue::depth;
    queue.count--;
    if (msg->index.slots) {
        if (nameIndexFind(msg->index, field->name, field->nameLength, hash)) {
            *repeated = field;
            return true;
        }
        nameIndexInsert(msg->index, field, hash); // on failure the index is gone: see below
        return false;
    }
    // Without an index (memory ran out growing it) the fields before this
    // one are walked; those after it are in the list already and must not count.
    for (listNode *node = msg->fields->first; node && node != field->node; node = node->next) {
        if (sameName(static_cast<const velkMsgField *>(node->element), field)) {
            *repeated = field;
            return true;
        }
    }
    return false;
}

} // namespace

int32_t fieldQueueAdd(velkMsg *msg, FieldQueue &queue, velkMsgField *field, const NameKey &key,
                      velkMsgField **repeated) noexcept
{
    listNode *node = listAppend(msg->fields, field, 0);
    if (!node) {
        return -1;
    }
    field->node = node;
    uint64_t hash = 0;
    if (msg->index.slots) {
        hash = key.hashed ? key.hash : nameIndexHash(msg->index, key.name, key.length);
        nameIndexPrefetch(msg->index, hash);
    }
    if (queue.count == FieldQueue::depth && settleOldest(msg, queue, repeated)) {
        return 1;
    }
    const size_t last = (queue.first + queue.count) % FieldQueue::depth;
    queue.field[last] = field;
    queue.hash[last] = hash;
    queue.count++;
    return 0;
}

int32_t fieldQueueSettle(velkMsg *msg, FieldQueue &queue, velkMsgField **repeated) noexcept
{
    while (queue.count) {
        if (settleOldest(msg, queue, repeated)) {
            return 1;
        }
    }
    return 0;
}
