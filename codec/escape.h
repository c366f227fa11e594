// SPDX-License-Identifier: MIT
// Percent escaping of names and values, for the encoder; private to the
// library. A size pass, and a write pass straight into a block the caller
// has sized from it (or for the longest form, 3 bytes a byte), both through
// a table of each byte's written form.
#ifndef VELK_CODEC_ESCAPE_H
#define VELK_CODEC_ESCAPE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "simd_x86.h"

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

// The table for the current locale: a fixed one, built at compile time, when
// the locale's letters and digits are exactly the ASCII ones (the C and POSIX
// locales and every UTF-8 locale), else `scratch` filled by escapeTableNow.
// Telling which costs one read of the locale's class table (glibc's, read
// directly; elsewhere the table is always built), less than building it.
const EscapeTable &escapeTableFor(EscapeTable &scratch) noexcept;

// The byte loops: the whole of a short text, and the tail of a long one.

inline size_t escapedSizeBytes(const EscapeTable &table, const unsigned char *text, size_t length) noexcept
{
    size_t size = 0;
    for (size_t i = 0; i < length; ++i) {
        size += table.form[text[i]][3];
    }
    return size;
}

// Each byte stores four and moves on by its count; the next byte's store
// overwrites the rest. The last stores three, to stay within 2 bytes past
// the end.
inline char *escapeTextBytes(const EscapeTable &table, char *out, const unsigned char *text,
                             size_t length) noexcept
{
    if (length == 0) {
        return out;
    }
    for (size_t i = 0; i + 1 < length; ++i) {
        const unsigned char *form = table.form[text[i]];
        memcpy(out, form, 4);
        out += form[3];
    }
    const unsigned char *form = table.form[text[length - 1]];
    memcpy(out, form, 3);
    return out + form[3];
}

#if defined(VELK_SSE2)
// Bit i set when byte i of `x` is an ASCII letter or digit or "_": plain in
// any locale where the table says `asciiPlain`.
inline unsigned asciiPlainMask(__m128i x) noexcept
{
    const __m128i isUnderscore = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(asciiDigitsAndLetters(x, 25), isUnderscore)));
}

// Texts of 4 to 7 bytes, most short names and values, are looked at whole by
// two 4-byte loads that overlap and read no byte past the text.
constexpr size_t shortWholeFrom = 4;
constexpr size_t shortWholeMost = 7;

// True when the `length` bytes at `text` (shortWholeFrom to shortWholeMost)
// are ASCII letters, digits and "_" alone; `head` and `tail` are then its
// first and last 4 bytes.
inline bool shortTextPlain(const unsigned char *text, size_t length, uint32_t &head, uint32_t &tail) noexcept
{
    memcpy(&head, text, 4);
    memcpy(&tail, text + length - 4, 4);
    const __m128i lanes = _mm_set_epi32(static_cast<int>(tail), static_cast<int>(head), static_cast<int>(tail),
                                        static_cast<int>(head));
    return asciiPlainMask(lanes) == 0xFFFFu;
}

// Copies a text of shortWholeFrom to shortWholeMost bytes as it is when it is
// plain under an asciiPlain table (the caller checks that), returning the end
// of the copy; null, with nothing written, when it holds any other byte.
inline char *escapeShortIfPlain(char *out, const unsigned char *text, size_t length) noexcept
{
    uint32_t head;
    uint32_t tail;
    if (!shortTextPlain(text, length, head, tail)) {
        return nullptr;
    }
    memcpy(out, &head, 4);
    memcpy(out + length - 4, &tail, 4);
    return out + length;
}
#endif

// Texts at least this long go by vector blocks where the build has them.
constexpr size_t escapedSizeBlocksFrom = 16;
constexpr size_t escapeTextBlocksFrom = 33;

size_t escapedSizeLong(const EscapeTable &table, const unsigned char *text, size_t length) noexcept;
char *escapeTextLong(const EscapeTable &table, char *out, const unsigned char *text, size_t length) noexcept;

#if defined(VELK_SSE2)
// Texts of 8 to 32 bytes, most names among them, are often ASCII letters,
// digits and "_" alone: such a text is looked at whole and copied as it is.
// Null when it holds any other byte, or the table is not asciiPlain: the
// bytes then go one by one. (Texts of 4 to 7 bytes: escapeShortIfPlain.)
constexpr size_t wholeCopyFrom = 8;
char *escapeTextIfPlain(const EscapeTable &table, char *out, const unsigned char *text, size_t length) noexcept;
#endif

// The size of the escaped form of the `length` bytes at `text`, terminator not
// counted. Short texts, the most common names and values, stay inline.
inline size_t escapedSize(const EscapeTable &table, const unsigned char *text, size_t length) noexcept
{
#if defined(VELK_SSE2)
    uint32_t head;
    uint32_t tail;
    if (length - shortWholeFrom <= shortWholeMost - shortWholeFrom && table.asciiPlain &&
        shortTextPlain(text, length, head, tail)) {
        return length;
    }
#endif
    return length < escapedSizeBlocksFrom ? escapedSizeBytes(table, text, length)
                                          : escapedSizeLong(table, text, length);
}

// Writes the escaped form of the `length` bytes at `text` to `out`, which
// has room for it (escapedSize's count, or 3 bytes a byte), and returns the
// end of what it wrote. It may scribble on up to 2 bytes after that end,
// which the caller must own and write later.
inline char *escapeText(const EscapeTable &table, char *out, const unsigned char *text, size_t length) noexcept
{
#if defined(VELK_SSE2)
    if (length < wholeCopyFrom) {
        char *end = length >= shortWholeFrom && table.asciiPlain ? escapeShortIfPlain(out, text, length) : nullptr;
        return end ? end : escapeTextBytes(table, out, text, length);
    }
    if (length < escapeTextBlocksFrom) {
        char *end = escapeTextIfPlain(table, out, text, length);
        return end ? end : escapeTextBytes(table, out, text, length);
    }
    return escapeTextLong(table, out, text, length);
#else
    return length < escapeTextBlocksFrom ? escapeTextBytes(table, out, text, length)
                                         : escapeTextLong(table, out, text, length);
#endif
}

#endif
