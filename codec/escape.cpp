// Escaping and unescaping of names and values: a size pass, then a write pass
// straight into the caller's block, with table lookups instead of branches.
#include "escape.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include "heap.h"
#include "velksupport.h"

namespace {

// Digit values, and 0x10 for every byte that is not a hex digit.
struct HexTable {
    unsigned char value[256];
    constexpr HexTable() : value{}
    {
        for (int c = 0; c < 256; ++c) {
            value[c] = c >= '0' && c <= '9'   ? static_cast<unsigned char>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<unsigned char>(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? static_cast<unsigned char>(c - 'a' + 10)
                                              : 0x10;
        }
    }
};
constexpr HexTable hex;

} // namespace

ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read,
                        size_t *textLength) noexcept
{
    size_t count = 0;
    size_t text = SIZE_MAX;
    size_t i = 0;
    while (i < length) {
        unsigned char c = span[i];
        if (c == '%') {
            if (length - i < 3) {
                return -1;
            }
            unsigned high = hex.value[span[i + 1]];
            unsigned low = hex.value[span[i + 2]];
            if ((high | low) & 0x10) {
                return -1;
            }
            if ((high | low) == 0 && text == SIZE_MAX) {
                text = count;
            }
            i += 3;
        } else if (c == 0) {
            break;
        } else {
            i += 1;
        }
        count++;
    }
    *read = i;
    *textLength = text == SIZE_MAX ? count : text;
    return static_cast<ptrdiff_t>(count);
}

char *unescapeInto(char *out, const unsigned char *span, size_t read) noexcept
{
    // Names and values are mostly short: a byte loop beats a search per run.
    const unsigned char *end = span + read;
    while (span < end) {
        unsigned char c = *span;
        if (c != '%') {
            *out++ = static_cast<char>(c);
            span += 1;
        } else {
            *out++ = static_cast<char>(hex.value[span[1]] << 4 | hex.value[span[2]]);
            span += 3;
        }
    }
    return out;
}

char *escapeText(const char *text) noexcept
{
    if (!text) {
        return nullptr;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    const size_t length = strlen(text);
    const PlainBytes plain = plainBytesNow();
    const size_t size = escapedSize(plain, in, length);
    // The terminator's byte and one more give escapeInto its room to scribble.
    char *out = static_cast<char *>(heapAlloc(size + 2));
    if (!out) {
        return nullptr;
    }
    *escapeInto(plain, out, in, length) = '\0';
    return out;
}

char *unescapeText(const unsigned char *span, size_t length) noexcept
{
    if (!span && length > 0) {
        return nullptr;
    }
    size_t read = 0;
    size_t text = 0;
    ptrdiff_t count = unescapedSize(span, length, &read, &text);
    if (count < 0) {
        return nullptr;
    }
    char *out = static_cast<char *>(heapAlloc(static_cast<size_t>(count) + 1));
    if (!out) {
        return nullptr;
    }
    *unescapeInto(out, span, read) = '\0';
    return out;
}
