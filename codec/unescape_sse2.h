// SPDX-License-Identifier: MIT
// The bulk of the check-and-count pass with SSE2, 16 bytes at a time, for
// x86-64 (where every CPU has it); private to the library.
#ifndef VELK_CODEC_UNESCAPE_SSE2_H
#define VELK_CODEC_UNESCAPE_SSE2_H

#include <stddef.h>

#include "simd_x86.h"

// Only in a build with vector code (VELKMSG_SIMD).
#if defined(VELK_SSE2)

// Checks and counts escapes 16 bytes at a time from `at`, which must be the
// start of a byte or of an escape, for as long as the two bytes after a block
// are still in the span and the block holds no zero and no "%00" (the
// caller's byte loop settles those). Adds the escapes it passed to
// `*escapes` and returns where the caller goes on, never inside an escape, or
// SIZE_MAX at a bad escape.
size_t checkBlocksSse2(const unsigned char *span, size_t length, size_t at, size_t *escapes) noexcept;
#endif

#endif
