// SPDX-License-Identifier: MIT
// The encoder: a message into one block of bytes.
//
// The block is allocated once, in whole 512-byte blocks, and never grows;
// then every name and value is escaped straight into it and the body is
// copied once. Past that one allocation and the item that takes the block,
// nothing can fail. A small header gets room for its longest possible form,
// every byte escaped, which the field lengths alone give; a larger one a size
// pass over its bytes for its exact length.
#include <stdint.h>
#include <string.h>

#include "block_writer.h"
#include "encoding_room.h"
#include "escape.h"
#include "heap.h"
#include "message.h"

namespace {

constexpr size_t blockSize = 512;

// The exact length of the encoding, or more than maxEncoded when it would not
// fit in an item. Fields end at the first node without one, as enumerating
// them by index does.
uint64_t encodedLength(const velkMsg *msg, const EscapeTable &table)
{
    uint64_t length = 2; // CR LF
    for (const listNode *node = msg->fields->first; node && node->element; node = node->next) {
        const velkMsgField *field = fieldAt(node);
        length += (node == msg->fields->first ? 1 : 2) +
                  escapedSize(table, reinterpret_cast<const unsigned char *>(fieldName(field)), field->nameLength) +
                  escapedSize(table, reinterpret_cast<const unsigned char *>(fieldValue(field)), field->valueLength);
        if (length > maxEncoded) {
            return length;
        }
    }
    return length + (msg->body ? msg->body->length : 0);
}

// The length of the header were every byte of every name and value escaped,
// CR LF included, or more than `most` once it is past that: the room that
// encoding the header can take at most, read from the field lengths alone.
uint64_t worstHeaderLength(const velkMsg *msg, uint64_t most)
{
    uint64_t length = 2; // CR LF
    for (const listNode *node = msg->fields->first; node && node->element; node = node->next) {
        const velkMsgField *field = fieldAt(node);
        length += (node == msg->fields->first ? 1 : 2) + 3 * (uint64_t{field->nameLength} + field->valueLength);
        if (length > most) {
            return length;
        }
    }
    return length;
}

// The room to allocate for the encoding: its longest possible length where
// that is small and fits in an item, else its exact length from the size
// pass; more than maxEncoded when the encoding would not fit.
uint64_t encodingRoom(const velkMsg *msg, const EscapeTable &table)
{
    const uint64_t body = msg->body ? msg->body->length : 0;
    if (const uint64_t room = onePassRoom(worstHeaderLength(msg, worstCaseHeaderMost), body)) {
        return room;
    }
    return encodedLength(msg, table);
}

} // namespace

extern "C" item *velkMsgEncode(const velkMsg *msg) noexcept
{
    if (!msg || !msg->fields) {
        return nullptr;
    }
    EscapeTable scratch;
    const EscapeTable &table = escapeTableFor(scratch);
    const uint64_t room = encodingRoom(msg, table);
    if (room > maxEncoded) {
        return nullptr;
    }
    const size_t capacity = (static_cast<size_t>(room) + blockSize - 1) / blockSize * blockSize;
    auto *buffer = static_cast<unsigned char *>(heapAlloc(capacity));
    if (!buffer) {
        return nullptr;
    }
    // The fields walk the list itself, one step each, as the room's passes did.
    size_t used = 0;
    for (const listNode *node = msg->fields->first; node && node->element; node = node->next) {
        const velkMsgField *field = fieldAt(node);
        if (node != msg->fields->first) {
            bufferAppend(buffer, used, "&", 1);
        }
        bufferAppendEscaped(buffer, used, table, fieldName(field), field->nameLength);
        bufferAppend(buffer, used, "=", 1);
        bufferAppendEscaped(buffer, used, table, fieldValue(field), field->valueLength);
    }
    // The header is followed by CR LF, so escapeText's scribbling stays inside.
    bufferAppend(buffer, used, "\r\n", 2);
    if (msg->body) {
        bufferAppend(buffer, used, msg->body->data, msg->body->length);
    }
    item *out = itemNew(nullptr, 0);
    if (!out) {
        heapRelease(buffer);
        return nullptr;
    }
    out->data = buffer;
    out->length = static_cast<uint32_t>(used);
    return out;
}
