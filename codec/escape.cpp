// SPDX-License-Identifier: MIT
// Escaping: the table of each byte's written form, the size pass and the
// write pass. Where the CPU has SSE2 vectors (every x86-64 CPU), runs of
// ASCII letters, digits and "_" are found 16 bytes at a time, and a short
// text of them alone is copied whole; the byte loops do the rest, and
// everything in a build without vector code.
#include "escape.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>

namespace {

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

#if defined(__GLIBC__)
// Plain in every locale that follows POSIX: ASCII letters and digits, and "_".
constexpr bool asciiPlainByte(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The table of a locale whose letters and digits are the ASCII ones.
constexpr EscapeTable asciiTable = [] {
    EscapeTable table{};
    for (unsigned c = 0; c < 256; ++c) {
        const uint32_t word = asciiPlainByte(c) ? forms.plain[c] : forms.escaped[c];
        for (unsigned k = 0; k < 4; ++k) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            table.form[c][k] = static_cast<unsigned char>(word >> (24 - 8 * k));
#else
            table.form[c][k] = static_cast<unsigned char>(word >> (8 * k));
#endif
        }
    }
    table.asciiPlain = true;
    return table;
}();

// The alphanumeric bits that such a locale's class table holds.
struct AsciiClasses {
    unsigned short alnum[256];
    constexpr AsciiClasses() : alnum{}
    {
        for (unsigned c = 0; c < 256; ++c) {
            alnum[c] = asciiPlainByte(c) && c != '_' ? static_cast<unsigned short>(_ISalnum) : 0;
        }
    }
};
constexpr AsciiClasses asciiClasses;
#endif

} // namespace

const EscapeTable &escapeTableFor(EscapeTable &scratch) noexcept
{
#if defined(__GLIBC__)
    // Branch-free over all 256 bytes, so the compiler does it in vectors;
    // every bit that differs is gathered at the entries' own width, and only
    // the alphanumeric one looked at once at the end.
    const unsigned short *classes = *__ctype_b_loc();
    unsigned short differ = 0;
#pragma GCC unroll 8
    for (unsigned c = 0; c < 256; ++c) {
        differ = static_cast<unsigned short>(differ | (classes[c] ^ asciiClasses.alnum[c]));
    }
    if ((differ & _ISalnum) == 0) {
        return asciiTable;
    }
#endif
    escapeTableNow(scratch);
    return scratch;
}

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
    bool asciiPlain = table.form[unsigned{'_'}][3] == 1;
    for (unsigned c = 0; c < 26; ++c) {
        asciiPlain &= table.form['a' + c][3] == 1 && table.form['A' + c][3] == 1 &&
                      (c >= 10 || table.form['0' + c][3] == 1);
    }
    table.asciiPlain = asciiPlain;
}

#if defined(VELK_SSE2)
namespace {

// asciiPlainMask of the 16 bytes at `text`.
unsigned asciiPlainMask(const unsigned char *text) noexcept
{
    return ::asciiPlainMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text)));
}

// True when `bits` has four or more bits set.
bool fourOrMore(unsigned bits) noexcept
{
    bits &= bits - 1;
    bits &= bits - 1;
    bits &= bits - 1;
    return bits != 0;
}
} // namespace
#endif

#if defined(VELK_SSE2)
char *escapeTextIfPlain(const EscapeTable &table, char *out, const unsigned char *text, size_t length) noexcept
{
    // Two loads that overlap as much as they must to cover the text, and
    // read no byte past it: its first and its last 8 or 16 bytes.
    if (!table.asciiPlain) {
        return nullptr;
    }
    if (length > 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + length - 16));
        if ((asciiPlainMask(head) & asciiPlainMask(tail)) != 0xFFFFu) {
            return nullptr;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), head);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + length - 16), tail);
        return out + length;
    }
    uint64_t head;
    uint64_t tail;
    memcpy(&head, text, 8);
    memcpy(&tail, text + length - 8, 8);
    if (asciiPlainMask(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head))) != 0xFFFFu) {
        return nullptr;
    }
    memcpy(out, &head, 8);
    memcpy(out + length - 8, &tail, 8);
    return out + length;
}
#endif

size_t escapedSizeLong(const EscapeTable &table, const unsigned char *text, size_t length) noexcept
{
    size_t size = 0;
    size_t i = 0;
#if defined(VELK_SSE2)
    // Blocks of 16: the ASCII plain bytes count 1 each, the table counts the
    // rest; a block mostly of others is simply counted through the table.
    if (table.asciiPlain) {
        for (; length - i >= 16; i += 16) {
            unsigned others = ~asciiPlainMask(text + i) & 0xFFFFu;
            if (fourOrMore(others)) {
                size += escapedSizeBytes(table, text + i, 16);
                continue;
            }
            size += 16;
            for (; others; others &= others - 1) {
                size += table.form[text[i + static_cast<unsigned>(__builtin_ctz(others))]][3] - 1u;
            }
        }
    }
#endif
    return size + escapedSizeBytes(table, text + i, length - i);
}

char *escapeTextLong(const EscapeTable &table, char *out, const unsigned char *text, size_t length) noexcept
{
    size_t i = 0;
#if defined(VELK_SSE2)
    // Blocks of 16 while more than 32 bytes remain, so that a 16-byte copy
    // from anywhere in the block reads only the text and writes only what the
    // bytes from there on will write anyway. The runs of ASCII plain bytes
    // between the others go by such copies; each other byte (escaped, or a
    // plain one such as a Latin-1 letter) through the table. A block mostly
    // of others goes byte by byte.
    if (table.asciiPlain) {
        for (; length - i > 32; i += 16) {
            unsigned others = ~asciiPlainMask(text + i) & 0xFFFFu;
            if (fourOrMore(others)) {
                for (unsigned k = 0; k < 16; ++k) {
                    const unsigned char *form = table.form[text[i + k]];
                    memcpy(out, form, 4);
                    out += form[3];
                }
                continue;
            }
            unsigned from = 0;
            for (; others; others &= others - 1) {
                const auto at = static_cast<unsigned>(__builtin_ctz(others));
                memcpy(out, text + i + from, 16);
                out += at - from;
                const unsigned char *form = table.form[text[i + at]];
                memcpy(out, form, 4);
                out += form[3];
                from = at + 1;
            }
            memcpy(out, text + i + from, 16);
            out += 16 - from;
        }
    }
#endif
    return escapeTextBytes(table, out, text + i, length - i);
}
