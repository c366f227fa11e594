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

#endif
