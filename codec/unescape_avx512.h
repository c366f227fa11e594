// SPDX-License-Identifier: MIT
// The bulk of checking and unescaping with AVX-512, 64 bytes at a time, for
// x86-64 CPUs that have its byte instructions and byte compression (asked at
// run time); private to the library.
#ifndef VELK_CODEC_UNESCAPE_AVX512_H
#define VELK_CODEC_UNESCAPE_AVX512_H

#include <stddef.h>

#include "simd_x86.h"

// Only in a build with vector code (VELKMSG_SIMD), for x86-64; run only where
// cpuHasAvx512Unescape().
#if defined(VELK_X86_DISPATCH)

// Checks and counts escapes from `at`, which must be the start of a byte or
// of an escape, to the end of the span or until a block of 64 bytes holds a
// zero byte or a "%00" (the caller's loops settle those). Adds the escapes it
// passed to `*escapes` and returns where the caller goes on, again never
// inside an escape, or SIZE_MAX at a bad escape.
size_t checkBlocksAvx512(const unsigned char *span, size_t length, size_t at, size_t *escapes) noexcept;

// Writes the unescaped form of the checked text from `span` to `end` to
// `out`, which must hold exactly what it stands for: every "%" in it is
// followed by two hex digits, as unescapedSize has made sure. Neither reads
// nor writes a byte past either end.
void unescapeAvx512(char *out, const unsigned char *span, const unsigned char *end) noexcept;

// Checks and unescapes in one pass, from `*span` (the start of a byte or of
// an escape) to `end`, writing to `*out`, which must have room for as many
// bytes as the span has: 64 bytes at a time, until the end or a block of 64
// bytes that holds a zero byte or a "%00" (the caller's byte loop settles
// those). Leaves `*span` and `*out` where the byte loop goes on, never inside
// an escape. False at a bad escape. Neither reads nor writes a byte past
// either end.
bool unescapeCheckedAvx512(char **out, const unsigned char **span, const unsigned char *end) noexcept;
#endif

#endif
