// Percent escaping of names and values; private to the library.
#ifndef VELK_CODEC_ESCAPE_H
#define VELK_CODEC_ESCAPE_H

#include <ctype.h>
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

inline PlainBytes plainBytesNow() noexcept
{
#if defined(__GLIBC__)
    return PlainBytes{*__ctype_b_loc()};
#else
    return PlainBytes{nullptr};
#endif
}

// Plain bytes travel as they are: what the caller's locale calls a letter or
// a digit, and "_".
inline bool isPlain(const PlainBytes &plain, unsigned char c) noexcept
{
#if defined(__GLIBC__)
    if (plain.classes) {
        return (plain.classes[c] & _ISalnum) != 0 || c == '_';
    }
#endif
    return c == '_' || isalnum(c);
}

// The size of the escaped form of the `length` bytes at `text`, terminator not
// counted.
inline size_t escapedSize(const PlainBytes &plain, const unsigned char *text, size_t length) noexcept
{
    size_t size = length;
    for (size_t i = 0; i < length; ++i) {
        size += isPlain(plain, text[i]) ? 0 : 2;
    }
    return size;
}

// Writes the escaped form of the `length` bytes at `text` to `out` and returns
// the end of what it wrote. It may scribble on up to 2 bytes after that end,
// which the caller must own and write later.
inline char *escapeInto(const PlainBytes &plain, char *out, const unsigned char *text,
                        size_t length) noexcept
{
    // Every byte writes three: a plain byte's two extra are overwritten next.
    static constexpr char upperHex[] = "0123456789ABCDEF";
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

// Checks the escapes of `span` up to its end or its first zero byte and counts
// the bytes they stand for. Returns that count, or -1 at a bad escape; stores
// in `*read` how many bytes of the span hold the text, and in `*textLength`
// how many unescaped bytes stand before the first "%00" (all when none).
ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read,
                        size_t *textLength) noexcept;

// Writes the unescaped form of the `read` bytes at `span`, checked by
// unescapedSize, to `out`; returns the end of what it wrote (no terminator).
char *unescapeInto(char *out, const unsigned char *span, size_t read) noexcept;

#endif
