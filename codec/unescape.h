// SPDX-License-Identifier: MIT
// Unescaping of names and values, for the decoder; private to the library.
// One pass that checks and writes into room as large as the escaped text
// (the decoder's), or a check-and-count pass, then a write pass straight
// into a block the caller has sized from it. Both go by vector blocks where the CPU has them, and
// byte by byte for the rest.
#ifndef VELK_CODEC_UNESCAPE_H
#define VELK_CODEC_UNESCAPE_H

#include <stddef.h>

// Checks the escapes of `span` up to its end or its first zero byte and counts
// the bytes they stand for. Returns that count, or -1 at a bad escape (a "%"
// without two hex digits after it); stores in `*read` how many bytes of the
// span hold the text, and in `*textLength` how many unescaped bytes stand
// before the first "%00" (all when none).
ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read,
                        size_t *textLength) noexcept;

// Writes the unescaped form of the `read` bytes at `span`, checked by
// unescapedSize, to `out`: "%" and two hex digits (either case) give that
// byte, every other byte stands for itself. `length` is the count
// unescapedSize gave, which is all `out` must hold. Returns the end of what it
// wrote (no terminator).
char *unescapeText(char *out, const unsigned char *span, size_t read, size_t length) noexcept;

// Checks the escapes of `span` up to its end or its first zero byte and writes
// the bytes they stand for to `out`, in one pass: `out` must have room for
// `length` bytes, which is as many as the text can stand for. Returns the
// count written, or -1 at a bad escape (what `out` then holds means nothing);
// stores in `*read` and `*textLength` what unescapedSize stores there.
ptrdiff_t unescapeChecked(char *out, const unsigned char *span, size_t length, size_t *read,
                          size_t *textLength) noexcept;
ptrdiff_t unescapeCheckedWithoutAvx512(char *out, const unsigned char *span, size_t length, size_t *read,
                                       size_t *textLength) noexcept;

// The two passes as a CPU without AVX-512 runs them (the same where the build
// has no AVX-512 code): for the tests, which drive every loop on any CPU.
ptrdiff_t unescapedSizeWithoutAvx512(const unsigned char *span, size_t length, size_t *read,
                                     size_t *textLength) noexcept;
char *unescapeTextWithoutAvx512(char *out, const unsigned char *span, size_t read, size_t length) noexcept;

#endif
