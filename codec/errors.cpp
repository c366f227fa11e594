// SPDX-License-Identifier: MIT
// Failure texts of the decoder and the bounded copy that writes them.
#include "errors.h"

#include <string.h>

#include "velkmsg.h"

namespace {

// Indexed by code. A code's value never changes: hosts store and compare them.
constexpr const char *texts[] = {
    "",
    "invalid message body",           // VELKMSG_ERR_INPUT
    "out of memory",                  // VELKMSG_ERR_MEMORY
    "missing '=' in name value pair", // VELKMSG_ERR_MISSING_EQUALS
    "Could not decode name",          // VELKMSG_ERR_NAME
    "Could not decode value",         // VELKMSG_ERR_VALUE
    "Could not add field ",           // VELKMSG_ERR_ADD_FIELD, then the name
    "empty name",                     // VELKMSG_ERR_EMPTY_NAME
    "message over decode limit",      // VELKMSG_ERR_LIMIT
};
static_assert(sizeof texts / sizeof texts[0] == VELKMSG_ERR_LIMIT + 1);

// Appends the bytes of `s` before its terminator that fit below `limit`.
size_t append(char *scratch, size_t at, size_t limit, const char *s)
{
    const size_t n = strnlen(s, limit - at);
    memcpy(scratch + at, s, n);
    return at + n;
}

} // namespace

const char *decodeErrorText(int32_t code) noexcept
{
    if (code < VELKMSG_ERR_INPUT || code > VELKMSG_ERR_LIMIT) {
        return "";
    }
    return texts[code];
}

void reportError(char *buffer, size_t size, const char *text, const char *name) noexcept
{
    if (!buffer || size == 0) {
        return;
    }
    char scratch[reportTextMax + 1];
    size_t length = append(scratch, 0, reportTextMax, text);
    if (name) {
        length = append(scratch, length, reportTextMax, name);
    }
    scratch[length] = '\0';
    // Copies up to size bytes and fills the rest of them with zero bytes.
    strncpy(buffer, scratch, size);
    buffer[size - 1] = '\0';
}
