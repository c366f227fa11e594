// Failure texts of the decoder and the bounded formatting that writes them.
#include "errors.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr const char *formats[] = {
    "",
    "invalid message body",
    "out of memory",
    "missing '=' in name value pair",
    "Could not decode name",
    "Could not decode value",
    "Could not add field %s",
    "empty name",
};

// Texts longer than this are cut before they reach the caller's buffer.
constexpr size_t scratchSize = 1024;

} // namespace

const char *decodeErrorFormat(int32_t code) noexcept
{
    if (code < 0 || static_cast<size_t>(code) >= sizeof formats / sizeof formats[0]) {
        return "";
    }
    return formats[code];
}

void reportError(char *buffer, size_t size, const char *format, ...) noexcept
{
    if (!buffer || size == 0) {
        return;
    }
    char scratch[scratchSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (n < 0) {
        scratch[0] = '\0';
    }
    strncpy(buffer, scratch, size);
    buffer[size - 1] = '\0';
}
