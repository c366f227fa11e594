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

// Every byte's two possible forms: as itself (count 1) and escaped as "%"
// and two uppercase hex digits (count 3), as 4-byte words in memory order.
struct Forms {
    uint32_t plain[256];
    uint32_t escaped[256];
    static constexpr uint32_t word(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
    {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
#else
        return uint32_t{d} << 24 | uint32_t{c} << 16 | uint32_t{b} << 8 | a;
#endif
    }
    constexpr Forms() : plain{}, escaped{}
    {
        constexpr char upperHex[] = "0123456789ABCDEF";
        for (int c = 0; c < 256; ++c) {
            plain[c] = word(static_cast<unsigned char>(c), 0, 0, 1);
            escaped[c] = word('%', static_cast<unsigned char>(upperHex[c >> 4]),
                              static_cast<unsigned char>(upperHex[c & 15]), 3);
        }
    }
};
constexpr Forms forms;

void escapeTableNow(EscapeTable &table) noexcept
{
#if defined(__GLIBC__)
    // The locale's class table, read directly: the same answer as isalnum.
    const unsigned short *classes = *__ctype_b_loc();
#endif
    // Straight-line and branch-free, so the compiler does it in vectors: the
    // table costs little next to the bytes of even a small message.
    uint32_t words[256];
    for (unsigned c = 0; c < 256; ++c) {
#if defined(__GLIBC__)
        uint32_t plain = (classes[c] & _ISalnum) != 0;
#else
        uint32_t plain = isalnum(static_cast<int>(c)) != 0;
#endif
        plain |= c == '_';
        uint32_t mask = 0u - plain;
        words[c] = (forms.plain[c] & mask) | (forms.escaped[c] & ~mask);
    }
    memcpy(table.form, words, sizeof words);
}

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
    EscapeTable table;
    escapeTableNow(table);
    const size_t size = escapedSize(table, in, length);
    // The terminator's byte and one more give escapeInto its room to scribble.
    char *out = static_cast<char *>(heapAlloc(size + 2));
    if (!out) {
        return nullptr;
    }
    *escapeInto(table, out, in, length) = '\0';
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
