// SPDX-License-Identifier: MIT
// The bulk of unescaping with SSSE3 shuffles, for x86-64 CPUs that have them
// (asked at run time: the library's baseline is SSE2); private to the library.
#ifndef VELK_CODEC_UNESCAPE_SSSE3_H
#define VELK_CODEC_UNESCAPE_SSSE3_H

#include <stddef.h>

#include "simd_x86.h"

// Only in a build with vector code (VELKMSG_SIMD), for x86-64; run only where
// cpuHasSsse3().
#if defined(VELK_X86_DISPATCH)

// Unescapes the checked text from `*span` 16 bytes at a time while at least
// 18 input bytes remain before `end` and 16 output bytes before `outEnd`,
// then leaves `*span` and `*out` where the byte loop must go on: always at the
// start of a byte or of an escape, never inside one. Every "%" in the text
// must be followed by two hex digits (unescapedSize has checked it).
void unescapeBlocksSsse3(char **out, const char *outEnd, const unsigned char **span,
                         const unsigned char *end) noexcept;

// Checks and unescapes in one pass, from `*span` (the start of a byte or of
// an escape) to `end`, writing to `*out`, which must have room for as many
// bytes as the span has: 16 bytes at a time while at least 18 input bytes
// remain and no block holds a zero byte or a "%00" (the caller's byte loop
// settles those and the rest). Leaves `*span` and `*out` where the byte loop
// goes on, never inside an escape. False at a bad escape.
bool unescapeCheckedSsse3(char **out, const unsigned char **span, const unsigned char *end) noexcept;
#endif

#endif
