// SPDX-License-Identifier: MIT
// Counting "&" signs 64 bytes at a time where the build has SSE2: compares
// give 0xFF (-1) for each, which are subtracted into byte lanes (so each lane
// counts up) and summed before a lane can wrap.
#include "pair_count.h"

#include "simd_x86.h"

namespace {

size_t countAmpersands(const unsigned char *bytes, size_t length)
{
    size_t count = 0;
    size_t at = 0;
#if defined(VELK_SSE2)
    const __m128i ampersand = _mm_set1_epi8('&');
    const auto block = [&](size_t offset) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at + offset)), ampersand);
    };
    while (length - at >= 64) {
        // Four blocks add at most 4 to a lane: 63 rounds keep it below 256.
        const size_t rounds = (length - at) / 64 < 63 ? (length - at) / 64 : 63;
        __m128i lanes = _mm_setzero_si128();
        for (size_t r = 0; r < rounds; ++r, at += 64) {
            lanes = _mm_sub_epi8(lanes, _mm_add_epi8(_mm_add_epi8(block(0), block(16)),
                                                     _mm_add_epi8(block(32), block(48))));
        }
        count += sumBytes(lanes);
    }
#endif
    for (; at < length; ++at) {
        count += bytes[at] == '&';
    }
    return count;
}

// CR LF at `at`: the header ends there.
inline bool headerEndsAt(const unsigned char *block, size_t length, size_t at)
{
    return at + 1 < length && block[at] == '\r' && block[at + 1] == '\n';
}

// One "&" or CR at `at` along pairsPast's scan, `signs` the "&" before it:
// 1 when pair `most` + 1 starts after it, -1 when the header ends there, 0
// to read on.
inline int pairsPastAt(const unsigned char *block, size_t length, size_t most, size_t at, size_t &signs,
                       size_t &start)
{
    if (block[at] == '\r') {
        return headerEndsAt(block, length, at) ? -1 : 0;
    }
    if (++signs < most) {
        return 0;
    }
    // A "&" that ends the header starts no pair.
    start = at + 1;
    return start < length && !headerEndsAt(block, length, start) ? 1 : -1;
}

} // namespace

bool pairsPast(const unsigned char *block, size_t length, size_t most, size_t &start) noexcept
{
    start = 0;
    if (most == 0) {
        return length != 0 && !headerEndsAt(block, length, 0);
    }
    size_t signs = 0;
    size_t at = 0;
#if defined(VELK_SSE2)
    // Sixteen bytes at a time: most hold no "&" or CR in a long value.
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; length - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + at));
        auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand), _mm_cmpeq_epi8(bytes, cr))));
        for (; hits; hits &= hits - 1) {
            if (const int found = pairsPastAt(block, length, most, at + static_cast<size_t>(__builtin_ctz(hits)),
                                              signs, start)) {
                return found > 0;
            }
        }
    }
#endif
    for (; at < length; ++at) {
        if (block[at] == '&' || block[at] == '\r') {
            if (const int found = pairsPastAt(block, length, most, at, signs, start)) {
                return found > 0;
            }
        }
    }
    return false;
}

size_t pairsAtMost(const unsigned char *header, size_t length) noexcept
{
    // Every pair but the last takes at least three bytes ("n=&"), the last two.
    const size_t byLength = (length + 1) / 3;
    const size_t bySigns = countAmpersands(header, length) + 1;
    return bySigns < byLength ? bySigns : byLength;
}
