// Unescaping: the check-and-count pass and the write pass, each through the
// widest loop this CPU has (AVX-512 or SSSE3, asked at run time, else SSE2
// for the check), then byte by byte for what is left. A build without vector
// code runs the byte loops alone.
#include "unescape.h"

#include <stdint.h>

#include "unescape_avx512.h"
#include "unescape_ssse3.h"

#if defined(VELK_SIMD) && defined(__SSE2__)
#define VELK_UNESCAPE_SSE2 1
#include <emmintrin.h>
#endif

namespace {

// Digit values, and 0x10 for every byte that is not a hex digit.
struct HexTable {
    unsigned char value[256];
    constexpr HexTable() : value{}
    {
        for (int c = 0; c < 256; ++c) {
            value[c] = c >= '0' && c <= '9'   ? static_cast<unsigned char>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<unsigned char>(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? static_cast<unsigned char>(c - 'a' + 10)
                                              : 0x10;
        }
    }
};
constexpr HexTable hex;

#if defined(VELK_UNESCAPE_SSE2)

// The sum of the 16 byte lanes of `x`.
inline size_t sumBytes(__m128i x)
{
    const __m128i sums = _mm_sad_epu8(x, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
}

// 0xFF in each byte of `x` that is a hex digit, either case.
inline __m128i hexDigits(__m128i x)
{
    const __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    return _mm_or_si128(isDigit, isLetter);
}

// The check-and-count pass 16 bytes at a time from `at` (never inside an
// escape), for as long as the two bytes after a block are still in the span
// and the block holds no zero and no "%00" (the byte loop settles those).
// Adds the escapes it passed to `*escapes` and returns where the byte loop
// goes on, or SIZE_MAX at a bad escape.
size_t checkBlocks(const unsigned char *span, size_t length, size_t at, size_t *escapes)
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
                                   (hex.value[last] < 16 ? 1u << 16 : 0u);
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

} // namespace

ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read,
                        size_t *textLength) noexcept
{
    size_t i = 0;
    size_t escapes = 0;
#if defined(VELK_HAVE_AVX512_UNESCAPE)
    // Short texts are quicker byte by byte than through masked blocks.
    if (length >= 32 && cpuHasAvx512Unescape()) {
        i = checkBlocksAvx512(span, length, i, &escapes);
        if (i == SIZE_MAX) {
            return -1;
        }
    }
#endif
#if defined(VELK_UNESCAPE_SSE2)
    i = checkBlocks(span, length, i, &escapes);
    if (i == SIZE_MAX) {
        return -1;
    }
#endif
    size_t count = i - 2 * escapes;
    size_t text = SIZE_MAX;
    while (i < length) {
        unsigned char c = span[i];
        if (c == '%') {
            if (length - i < 3) {
                return -1;
            }
            unsigned high = hex.value[span[i + 1]];
            unsigned low = hex.value[span[i + 2]];
            if ((high | low) & 0x10) {
                return -1;
            }
            if ((high | low) == 0 && text == SIZE_MAX) {
                text = count;
            }
            i += 3;
        } else if (c == 0) {
            break;
        } else {
            i += 1;
        }
        count++;
    }
    *read = i;
    *textLength = text == SIZE_MAX ? count : text;
    return static_cast<ptrdiff_t>(count);
}

char *unescapeText(char *out, const unsigned char *span, size_t read, [[maybe_unused]] size_t length) noexcept
{
    const unsigned char *end = span + read;
    // The widest loop this CPU has, then the narrower ones for what is left.
#if defined(VELK_HAVE_AVX512_UNESCAPE)
    if (cpuHasAvx512Unescape()) {
        unescapeAvx512(out, span, end);
        return out + length;
    }
#endif
#if defined(VELK_HAVE_SSSE3_UNESCAPE)
    if (cpuHasSsse3()) {
        unescapeBlocksSsse3(&out, out + length, &span, end);
    }
#endif
    while (span < end) {
        unsigned char c = *span;
        if (c != '%') {
            *out++ = static_cast<char>(c);
            span += 1;
        } else {
            *out++ = static_cast<char>(hex.value[span[1]] << 4 | hex.value[span[2]]);
            span += 3;
        }
    }
    return out;
}
