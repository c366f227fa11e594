// SPDX-License-Identifier: MIT
// What the vector code of the library shares on x86: which vector paths a
// build has, the SSE2 lane helpers, and the run-time CPU checks for the
// paths beyond SSE2. Private to the library.
//
// VELK_SSE2: a build with vector code (VELKMSG_SIMD) for a CPU with SSE2,
// every x86-64 one: the escape, check, count and index paths use it.
// VELK_X86_DISPATCH: a build with vector code for x86-64 with GCC or Clang,
// which can ask the CPU at run time for SSSE3 and AVX-512 and compile those
// paths with a target attribute.
#ifndef VELK_COMMON_SIMD_X86_H
#define VELK_COMMON_SIMD_X86_H

#include <stddef.h>

#if defined(VELK_SIMD) && defined(__SSE2__)
#define VELK_SSE2 1
#include <emmintrin.h>

// The sum of the 16 byte lanes of `x`.
inline size_t sumBytes(__m128i x) noexcept
{
    const __m128i sums = _mm_sad_epu8(x, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
}

// 0xFF in each byte of `x` that is an ASCII digit, or an ASCII letter of
// either case from "a" to "a" + `lastLetter` (25: every letter; 5: the hex
// digits' letters), 0 in the others.
inline __m128i asciiDigitsAndLetters(__m128i x, char lastLetter) noexcept
{
    const __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(lastLetter)), letter);
    return _mm_or_si128(isDigit, isLetter);
}
#endif

#if defined(VELK_SIMD) && defined(__x86_64__) && defined(__GNUC__)
#define VELK_X86_DISPATCH 1

// True when this CPU can run unescapeBlocksSsse3.
inline bool cpuHasSsse3() noexcept
{
    return __builtin_cpu_supports("ssse3");
}

// True when this CPU can run checkBlocksAvx512 and unescapeAvx512.
inline bool cpuHasAvx512Unescape() noexcept
{
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
}
#endif

#endif
