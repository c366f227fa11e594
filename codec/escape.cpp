// Escaping and unescaping of names and values: a size pass, then a write pass
// straight into the caller's block, with table lookups instead of branches.
#include "escape.h"

#include <ctype.h>
#include <string.h>

#include "heap.h"
#include "velksupport.h"

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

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

// Plain bytes travel as they are. The test follows the caller's locale.
inline bool isPlain(const PlainBytes &plain, unsigned char c)
{
#if defined(__GLIBC__)
    if (plain.classes) {
        return (plain.classes[c] & _ISalnum) != 0 || c == '_';
    }
#endif
    return c == '_' || isalnum(c);
}

} // namespace

PlainBytes plainBytesNow() noexcept
{
#if defined(__GLIBC__)
    return PlainBytes{*__ctype_b_loc()};
#else
    return PlainBytes{nullptr};
#endif
}

size_t escapedSize(const PlainBytes &plain, const unsigned char *text, size_t length) noexcept
{
    size_t size = length;
    for (size_t i = 0; i < length; ++i) {
        size += isPlain(plain, text[i]) ? 0 : 2;
    }
    return size;
}

char *escapeInto(const PlainBytes &plain, char *out, const unsigned char *text, size_t length) noexcept
{
    // Every byte writes three: a plain byte's two extra are overwritten next.
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        bool keep = isPlain(plain, c);
        out[0] = keep ? static_cast<char>(c) : '%';
        out[1] = upperHex[c >> 4];
        out[2] = upperHex[c & 15];
        out += keep ? 1 : 3;
    }
    return out;
}

ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read) noexcept
{
    size_t count = 0;
    size_t i = 0;
    while (i < length) {
        unsigned char c = span[i];
        if (c == '%') {
            if (length - i < 3 || ((hex.value[span[i + 1]] | hex.value[span[i + 2]]) & 0x10)) {
                return -1;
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
    return static_cast<ptrdiff_t>(count);
}

char *unescapeInto(char *out, const unsigned char *span, size_t read) noexcept
{
    const unsigned char *end = span + read;
    while (span < end) {
        // Copy the plain run up to the next escape in one go.
        const auto *escape = static_cast<const unsigned char *>(memchr(span, '%', static_cast<size_t>(end - span)));
        const unsigned char *stop = escape ? escape : end;
        size_t run = static_cast<size_t>(stop - span);
        memcpy(out, span, run);
        out += run;
        span = stop;
        // Decode escapes back to back without searching again.
        while (span < end && *span == '%') {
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
    ptrdiff_t count = unescapedSize(span, length, &read);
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
