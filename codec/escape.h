// Percent escaping of names and values; private to the library.
#ifndef VELK_CODEC_ESCAPE_H
#define VELK_CODEC_ESCAPE_H

#include <stddef.h>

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

// Which bytes travel as they are, read from the current locale once per call
// of the encoder rather than once per byte.
struct PlainBytes {
    const unsigned short *classes; // the locale's class table (glibc), or null
};
PlainBytes plainBytesNow() noexcept;

// The size of the escaped form of the `length` bytes at `text`, terminator not
// counted.
size_t escapedSize(const PlainBytes &plain, const unsigned char *text, size_t length) noexcept;

// Writes the escaped form of the `length` bytes at `text` to `out` and returns
// the end of what it wrote. It may scribble on up to 2 bytes after that end,
// which the caller must own and write later.
char *escapeInto(const PlainBytes &plain, char *out, const unsigned char *text, size_t length) noexcept;

// Checks the escapes of `span` up to its end or its first zero byte and counts
// the bytes they stand for. Returns that count, or -1 at a bad escape; stores
// in `*read` how many bytes of the span hold the text.
ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read) noexcept;

// Writes the unescaped form of the `read` bytes at `span`, checked by
// unescapedSize, to `out`; returns the end of what it wrote (no terminator).
char *unescapeInto(char *out, const unsigned char *span, size_t read) noexcept;

#endif
