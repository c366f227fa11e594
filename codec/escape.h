// Percent escaping of names and values; private to the library.
#ifndef VELK_CODEC_ESCAPE_H
#define VELK_CODEC_ESCAPE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The escaped form of the zero-terminated `text`: bytes the current locale
// calls alphanumeric, and "_", as they are; every other byte as "%XX" with
// uppercase hex digits. A new string from the standard heap, released with
// allocmFreeFixed, or null when `text` is null or memory runs out.
char *escapeText(const char *text) noexcept;

// The unescaped form of the `length` bytes at `span`: "%" and two hex digits
// (either case) give that byte, every other byte stands for itself; a raw zero
// ends the span, and a "%00" ends the text. A new zero-terminated string from
// the standard heap, released with allocmFreeFixed, or null when the span
// holds a "%" without two hex digits after it or memory runs out.
char *unescapeText(const unsigned char *span, size_t length) noexcept;

// The pieces both work with, for the encoder and decoder to write straight
// into their own blocks.

// How each byte is written, taken from the current locale once per call of
// the encoder rather than once per byte: a plain byte (one the locale calls
// a letter or a digit, or "_") as itself, any other as "%" and two uppercase
// hex digits. form[c] holds those bytes, then their count in its last byte.
// `asciiPlain` says that every ASCII letter and digit and "_" is plain, as in
// every locale that follows POSIX; only then may whole blocks of those bytes
// be copied without a look at the table.
struct EscapeTable {
    unsigned char form[256][4];
    bool asciiPlain;
};
void escapeTableNow(EscapeTable &table) noexcept;

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at `text` is an ASCII letter or digit or
// "_": plain in any locale where the table says `asciiPlain`.
inline unsigned asciiPlainMask(const unsigned char *text) noexcept
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    const __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter);
    const __m128i isUnderscore = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isDigit, isLetter), isUnderscore)));
}

// True when `bits` has four or more bits set.
inline bool fourOrMore(unsigned bits) noexcept
{
    bits &= bits - 1;
    bits &= bits - 1;
    bits &= bits - 1;
    return bits != 0;
}
#endif

// The size of the escaped form of the `length` bytes at `text`, terminator not
// counted.
inline size_t escapedSize(const EscapeTable &table, const unsigned char *text, size_t length) noexcept
{
    size_t size = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Blocks of 16: the ASCII plain bytes count 1 each, the table counts the
    // rest; a block mostly of others is simply counted through the table.
    if (table.asciiPlain) {
        for (; length - i >= 16; i += 16) {
            unsigned others = ~asciiPlainMask(text + i) & 0xFFFFu;
            if (fourOrMore(others)) {
                for (unsigned k = 0; k < 16; ++k) {
                    size += table.form[text[i + k]][3];
                }
                continue;
            }
            size += 16;
            for (; others; others &= others - 1) {
                size += table.form[text[i + static_cast<unsigned>(__builtin_ctz(others))]][3] - 1u;
            }
        }
    }
#endif
    for (; i < length; ++i) {
        size += table.form[text[i]][3];
    }
    return size;
}

// Writes the escaped form of the `length` bytes at `text` to `out` and returns
// the end of what it wrote. It may scribble on up to 2 bytes after that end,
// which the caller must own and write later.
inline char *escapeInto(const EscapeTable &table, char *out, const unsigned char *text,
                        size_t length) noexcept
{
    if (length == 0) {
        return out;
    }
    size_t i = 0;
#if defined(__SSE2__)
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
    // Each byte stores four and moves on by its count; the next byte's store
    // overwrites the rest. The last stores three, to stay within 2 bytes.
    for (; i + 1 < length; ++i) {
        const unsigned char *form = table.form[text[i]];
        memcpy(out, form, 4);
        out += form[3];
    }
    const unsigned char *form = table.form[text[length - 1]];
    memcpy(out, form, 3);
    return out + form[3];
}

// Checks the escapes of `span` up to its end or its first zero byte and counts
// the bytes they stand for. Returns that count, or -1 at a bad escape; stores
// in `*read` how many bytes of the span hold the text, and in `*textLength`
// how many unescaped bytes stand before the first "%00" (all when none).
ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read,
                        size_t *textLength) noexcept;

// Writes the unescaped form of the `read` bytes at `span`, checked by
// unescapedSize, to `out`; `length` is the count unescapedSize gave, which is
// all `out` must hold. Returns the end of what it wrote (no terminator).
char *unescapeInto(char *out, const unsigned char *span, size_t read, size_t length) noexcept;

#endif
