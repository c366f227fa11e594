// SPDX-License-Identifier: MIT
// Checking and counting escapes 16 bytes at a time with SSE2: byte compares
// give masks of the "%" signs and of the hex digits after them, and the
// escapes are counted in byte lanes.
#include "unescape_sse2.h"

#if defined(VELK_SSE2)

#include <stdint.h>

#include "hex_digit.h"

namespace {

// 0xFF in each byte of `x` that is a hex digit, either case.
inline __m128i hexDigits(__m128i x)
{
    return asciiDigitsAndLetters(x, 5);
}

} // namespace

size_t checkBlocksSse2(const unsigned char *span, size_t length, size_t at, size_t *escapes) noexcept
{
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i zeroDigit = _mm_set1_epi8('0');
    size_t skip = 0; // tail bytes of an escape that began in the block before
    size_t seen = 0;
    // Escapes are counted in byte lanes and summed every 255 blocks, before
    // a lane could wrap.
    __m128i counts = _mm_setzero_si128();
    unsigned blocks = 0;
    while (at + 18 <= length) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(span + at));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) {
            break;
        }
        const __m128i pct = _mm_cmpeq_epi8(x, percent);
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(pct));
        if (marks) {
            // Bit i of these masks tells about the byte after the i-th of the
            // block, and bit 16 about the one after that: the first digit of
            // an escape at i is at bit i, the second at bit i + 1.
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(span + at + 1));
            const unsigned last = span[at + 17];
            const unsigned digit = static_cast<unsigned>(_mm_movemask_epi8(hexDigits(next))) |
                                   (isHexDigit(last) ? 1u << 16 : 0u);
            if (marks & ~(digit & (digit >> 1))) {
                return SIZE_MAX;
            }
            const unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, zeroDigit))) |
                                  (last == '0' ? 1u << 16 : 0u);
            if (marks & zero & (zero >> 1)) {
                break;
            }
            counts = _mm_sub_epi8(counts, pct);
        }
        skip = (marks & 0x8000) ? 2 : (marks & 0x4000) ? 1 : 0;
        at += 16;
        if (++blocks == 255) {
            seen += sumBytes(counts);
            counts = _mm_setzero_si128();
            blocks = 0;
        }
    }
    *escapes += seen + sumBytes(counts);
    return at + skip;
}

#endif
