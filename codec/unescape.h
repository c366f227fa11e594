// SPDX-License-Identifier: MIT
// Unescaping of names and values, for the decoder; private to the library.
// One pass that checks and writes into room as large as the escaped text
// (the decoder's), or a check-and-count pass, then a write pass straight
// into a block the caller has sized from it. Both go by vector blocks where the CPU has them, and
// byte by byte for the rest.
#ifndef VELK_CODEC_UNESCAPE_H
#define VELK_CODEC_UNESCAPE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "simd_x86.h"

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

// Whether a word holds no "%" and no zero byte: each test is nonzero when
// some byte of the word is zero (after the XOR: is "%").
template <class Word>
inline bool unescapePlainWord(Word word) noexcept
{
    constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
    constexpr Word highs = ones * 0x80;
    const Word percent = word ^ (ones * '%');
    return !((((word - ones) & ~word) | ((percent - ones) & ~percent)) & highs);
}

// Most names and many values are short and plain. Copies a span of `length`
// bytes, 4 to 16 of them, that holds no "%" and no zero byte (so stands for
// itself) by two words that overlap, or returns false having written
// nothing. Inline, so that the decoder copies such a pair without a call.
inline bool unescapeShortPlain(char *out, const unsigned char *span, size_t length) noexcept
{
    if (length >= 8) {
        uint64_t first;
        uint64_t last;
        memcpy(&first, span, 8);
        memcpy(&last, span + length - 8, 8);
        if (!unescapePlainWord(first) || !unescapePlainWord(last)) {
            return false;
        }
        memcpy(out, &first, 8);
        memcpy(out + length - 8, &last, 8);
        return true;
    }
    uint32_t first;
    uint32_t last;
    memcpy(&first, span, 4);
    memcpy(&last, span + length - 4, 4);
    if (!unescapePlainWord(first) || !unescapePlainWord(last)) {
        return false;
    }
    memcpy(out, &first, 4);
    memcpy(out + length - 4, &last, 4);
    return true;
}

#if defined(VELK_SSE2)
// Every byte of a span of 4 to 16 bytes in the lanes of a vector, by loads
// that overlap and read no byte past it: its first and last 8 bytes, or its
// first and last 4 twice.
inline __m128i shortSpanLanes(const unsigned char *span, size_t length) noexcept
{
    if (length >= 8) {
        uint64_t first;
        uint64_t last;
        memcpy(&first, span, 8);
        memcpy(&last, span + length - 8, 8);
        return _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first));
    }
    uint32_t first;
    uint32_t last;
    memcpy(&first, span, 4);
    memcpy(&last, span + length - 4, 4);
    return _mm_set_epi32(static_cast<int>(last), static_cast<int>(first), static_cast<int>(last),
                         static_cast<int>(first));
}

// Writes the span that shortSpanLanes loaded into `lanes` to `out`.
inline void storeShortSpan(char *out, __m128i lanes, size_t length) noexcept
{
    if (length >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), lanes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + length - 8), _mm_unpackhi_epi64(lanes, lanes));
        return;
    }
    const auto first = static_cast<uint32_t>(_mm_cvtsi128_si32(lanes));
    const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 4)));
    memcpy(out, &first, 4);
    memcpy(out + length - 4, &last, 4);
}
#endif

// A name and a value of 4 to 16 bytes each, as unescapeShortPlain takes them,
// looked at together: both copied when neither holds a "%" or a zero byte,
// else false (and what was written to `name` means nothing).
inline bool unescapeShortPlainPair(char *name, const unsigned char *nameSpan, size_t nameLength, char *value,
                                   const unsigned char *valueSpan, size_t valueLength) noexcept
{
#if defined(VELK_SSE2)
    const __m128i n = shortSpanLanes(nameSpan, nameLength);
    const __m128i v = shortSpanLanes(valueSpan, valueLength);
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i zero = _mm_setzero_si128();
    const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(n, percent), _mm_cmpeq_epi8(n, zero)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, percent), _mm_cmpeq_epi8(v, zero)));
    if (_mm_movemask_epi8(bad) != 0) {
        return false;
    }
    storeShortSpan(name, n, nameLength);
    storeShortSpan(value, v, valueLength);
    return true;
#else
    return unescapeShortPlain(name, nameSpan, nameLength) && unescapeShortPlain(value, valueSpan, valueLength);
#endif
}

#endif
