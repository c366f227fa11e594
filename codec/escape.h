// Percent escaping of names and values; private to the library.
#ifndef VELK_CODEC_ESCAPE_H
#define VELK_CODEC_ESCAPE_H

#include <stddef.h>
#include <string.h>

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
struct EscapeTable {
    unsigned char form[256][4];
};
void escapeTableNow(EscapeTable &table) noexcept;

// The size of the escaped form of the `length` bytes at `text`, terminator not
// counted.
inline size_t escapedSize(const EscapeTable &table, const unsigned char *text, size_t length) noexcept
{
    size_t size = 0;
    for (size_t i = 0; i < length; ++i) {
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
    // Each byte stores four and moves on by its count; the next byte's store
    // overwrites the rest. The last stores three, to stay within 2 bytes.
    for (size_t i = 0; i + 1 < length; ++i) {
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
