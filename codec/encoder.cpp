// The encoder: a message into one block of bytes.
#include <stdint.h>
#include <string.h>

#include "escape.h"
#include "heap.h"
#include "message.h"

namespace {

constexpr size_t blockSize = 512;

// An item's length is 32 bits; an encoding that would not fit is refused.
constexpr size_t maxEncoded = UINT32_MAX;

// Appends `n` bytes, growing the buffer in whole 512-byte blocks. On failure
// the buffer, `used` and `capacity` are as they were.
int bufferAppend(unsigned char **buffer, size_t *used, size_t *capacity, const void *bytes,
                 size_t n) noexcept
{
    if (n > maxEncoded - *used) {
        return -1;
    }
    if (!*buffer) {
        *buffer = static_cast<unsigned char *>(heapAlloc(blockSize));
        if (!*buffer) {
            return -1;
        }
        *capacity = blockSize;
    }
    if (*used + n > *capacity) {
        size_t wanted = (*used + n + blockSize - 1) / blockSize * blockSize;
        auto *grown = static_cast<unsigned char *>(allocmReallocFixed(*buffer, wanted));
        if (!grown) {
            return -1;
        }
        *buffer = grown;
        *capacity = wanted;
    }
    if (n > 0) {
        memcpy(*buffer + *used, bytes, n);
    }
    *used += n;
    return 0;
}

int appendEscaped(unsigned char **buffer, size_t *used, size_t *capacity, const char *text) noexcept
{
    char *escaped = escapeText(text);
    if (!escaped) {
        return -1;
    }
    int rc = bufferAppend(buffer, used, capacity, escaped, strlen(escaped));
    allocmFreeFixed(escaped);
    return rc;
}

} // namespace

extern "C" item *velkMsgEncode(const velkMsg *msg) noexcept
{
    if (!msg || !msg->fields) {
        return nullptr;
    }
    unsigned char *buffer = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    const char *name = nullptr;
    const char *value = nullptr;
    for (int32_t index = 0; velkMsgGetField(msg, index, &name, &value) == 0; ++index) {
        if ((index > 0 && bufferAppend(&buffer, &used, &capacity, "&", 1) != 0) ||
            appendEscaped(&buffer, &used, &capacity, name) != 0 ||
            bufferAppend(&buffer, &used, &capacity, "=", 1) != 0 ||
            appendEscaped(&buffer, &used, &capacity, value) != 0) {
            allocmFreeFixed(buffer);
            return nullptr;
        }
    }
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
