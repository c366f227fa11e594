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

} // namespace

size_t pairsAtMost(const unsigned char *header, size_t length) noexcept
{
    // Every pair but the last takes at least three bytes ("n=&"), the last two.
    const size_t byLength = (length + 1) / 3;
    const size_t bySigns = countAmpersands(header, length) + 1;
    return bySigns < byLength ? bySigns : byLength;
}
