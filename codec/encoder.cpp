// The encoder: a message into one block of bytes.
//
// A size pass over the fields gives the exact length, so the block is
// allocated once; then every name and value is escaped straight into it and
// the body is copied once.
#include <stdint.h>
#include <string.h>

#include "escape.h"
#include "heap.h"
#include "message.h"

namespace {

constexpr size_t blockSize = 512;

// An item's length is 32 bits; an encoding that would not fit is refused.
constexpr uint64_t maxEncoded = UINT32_MAX;

// Makes room for `n` more bytes, growing the buffer to the smallest multiple
// of 512 that holds them. On failure the buffer, `used` and `capacity` are as
// they were.
int bufferReserve(unsigned char **buffer, size_t *used, size_t *capacity, size_t n) noexcept
{
    if (n > maxEncoded - *used) {
        return -1;
    }
    if (*buffer && *used + n <= *capacity) {
        return 0;
    }
    size_t wanted = (*used + n + blockSize - 1) / blockSize * blockSize;
    wanted = wanted ? wanted : blockSize;
    auto *grown = static_cast<unsigned char *>(*buffer ? allocmReallocFixed(*buffer, wanted)
                                                       : heapAlloc(wanted));
    if (!grown) {
        return -1;
    }
    *buffer = grown;
    *capacity = wanted;
    return 0;
}

// Appends `n` bytes, growing the buffer in whole 512-byte blocks. On failure
// the buffer, `used` and `capacity` are as they were.
int bufferAppend(unsigned char **buffer, size_t *used, size_t *capacity, const void *bytes,
                 size_t n) noexcept
{
    if (bufferReserve(buffer, used, capacity, n) != 0) {
        return -1;
    }
    if (n > 0) {
        memcpy(*buffer + *used, bytes, n);
    }
    *used += n;
    return 0;
}

const velkMsgField *fieldAt(const listNode *node)
{
    return static_cast<const velkMsgField *>(node->element);
}

// The exact length of the encoding, or more than maxEncoded when it would not
// fit in an item. Fields end at the first node without one, as enumerating
// them by index does.
uint64_t encodedLength(const velkMsg *msg, const EscapeTable &table)
{
    uint64_t length = 2; // CR LF
    for (const listNode *node = msg->fields->first; node && node->element; node = node->next) {
        const velkMsgField *field = fieldAt(node);
        length += (node == msg->fields->first ? 1 : 2) +
                  escapedSize(table, reinterpret_cast<const unsigned char *>(field->name), field->nameLength) +
                  escapedSize(table, reinterpret_cast<const unsigned char *>(field->value), field->valueLength);
        if (length > maxEncoded) {
            return length;
        }
    }
    return length + (msg->body ? msg->body->length : 0);
}

} // namespace

extern "C" item *velkMsgEncode(const velkMsg *msg) noexcept
{
    if (!msg || !msg->fields) {
        return nullptr;
    }
    EscapeTable table;
    escapeTableNow(table);
    const uint64_t length = encodedLength(msg, table);
    if (length > maxEncoded) {
        return nullptr;
    }
    unsigned char *buffer = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    if (bufferReserve(&buffer, &used, &capacity, static_cast<size_t>(length)) != 0) {
        return nullptr;
    }
    // Escaping writes straight into the block, which now holds everything.
    char *at = reinterpret_cast<char *>(buffer);
    for (const listNode *node = msg->fields->first; node && node->element; node = node->next) {
        const velkMsgField *field = fieldAt(node);
        if (node != msg->fields->first) {
            *at++ = '&';
        }
        at = escapeInto(table, at, reinterpret_cast<const unsigned char *>(field->name), field->nameLength);
        *at++ = '=';
        at = escapeInto(table, at, reinterpret_cast<const unsigned char *>(field->value), field->valueLength);
    }
    used = static_cast<size_t>(at - reinterpret_cast<char *>(buffer));
    // The header is followed by CR LF, so escapeInto's scribbling stays inside.
    if (bufferAppend(&buffer, &used, &capacity, "\r\n", 2) != 0 ||
        (msg->body && bufferAppend(&buffer, &used, &capacity, msg->body->data, msg->body->length) != 0)) {
        allocmFreeFixed(buffer);
        return nullptr;
    }
    item *out = itemNew(nullptr, 0);
    if (!out) {
        allocmFreeFixed(buffer);
        return nullptr;
    }
    out->data = buffer;
    out->length = static_cast<uint32_t>(used);
    return out;
}
