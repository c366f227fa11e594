// Appending the fields of a large decoded message with each name's duplicate
// check and index entry done a few fields later, so that the index slot it
// needs is fetched from memory while the fields after it are read; private
// to the library.
#ifndef VELK_MESSAGE_FIELD_QUEUE_H
#define VELK_MESSAGE_FIELD_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include "message.h"

// Fields already in the list whose names are not yet checked or indexed, in
// order of addition.
// Only `first` and `count` start at zero: the slots are written before they
// are read, and a small decode should not pay for clearing them.
struct FieldQueue {
    static constexpr size_t depth = 16;
    velkMsgField *field[depth];
    uint64_t hash[depth];
    size_t first = 0;
    size_t count = 0;
};

// Appends `field` to `msg` and queues its check. Returns 0; or 1 when a
// field queued earlier turned out to repeat a name already in the message,
// with that field (which the message owns) in `*repeated`; or -1 when the
// list cannot take `field`, which the caller still owns then.
int32_t fieldQueueAdd(velkMsg *msg, FieldQueue &queue, velkMsgField *field, const NameKey &key,
                      velkMsgField **repeated) noexcept;

// Checks and indexes every queued field, in order. Returns 0, or 1 with the
// first field that repeats an earlier name in `*repeated`.
int32_t fieldQueueSettle(velkMsg *msg, FieldQueue &queue, velkMsgField **repeated) noexcept;

#endif
