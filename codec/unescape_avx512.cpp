// Checking and unescaping 64 bytes at a time: byte compares give 64-bit masks
// of the "%" signs and hex digits, and the byte compression instruction
// squeezes the two digits of each escape out of a block in one step.
#include "unescape_avx512.h"

#if defined(VELK_HAVE_AVX512_UNESCAPE)

#include <immintrin.h>
#include <stdint.h>

#define VELK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt")))

namespace {

// Bit i set when byte i of `x` is a hex digit, either case.
VELK_AVX512 inline uint64_t hexDigitMask(__m512i x)
{
    const __m512i digit = _mm512_sub_epi8(x, _mm512_set1_epi8('0'));
    const __m512i letter = _mm512_sub_epi8(_mm512_or_si512(x, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
    return _mm512_cmple_epu8_mask(digit, _mm512_set1_epi8(9)) | _mm512_cmple_epu8_mask(letter, _mm512_set1_epi8(5));
}

inline bool isHexDigit(unsigned c)
{
    return (c - '0') <= 9 || ((c | 0x20) - 'a') <= 5;
}

// The value of each hex digit of `x` (garbage for other bytes): the low four
// bits, plus 9 for the letters, whose 0x40 bit is set.
VELK_AVX512 inline __m512i digitValues(__m512i x)
{
    const __m512i low = _mm512_and_si512(x, _mm512_set1_epi8(0x0F));
    const __mmask64 letter = _mm512_test_epi8_mask(x, _mm512_set1_epi8(0x40));
    return _mm512_mask_add_epi8(low, letter, low, _mm512_set1_epi8(9));
}

// How many digits of an escape among the `marks` of a block lie past its end.
inline unsigned digitsPastEnd(uint64_t marks)
{
    return (marks >> 63) ? 2 : static_cast<unsigned>((marks >> 62) & 1);
}

} // namespace

VELK_AVX512 size_t checkBlocksAvx512(const unsigned char *span, size_t length, size_t at,
                                     size_t *escapes) noexcept
{
    size_t skip = 0;
    size_t seen = 0;
    while (length - at >= 66) {
        const __m512i x = _mm512_loadu_si512(span + at);
        if (_mm512_testn_epi8_mask(x, x)) {
            break;
        }
        const uint64_t marks = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('%'));
        if (marks) {
            // Bit i tells about the byte after the i-th of the block: the first
            // digit of an escape at i. Bit 63 of the shifted masks is the byte
            // after the block's last.
            const __m512i next = _mm512_loadu_si512(span + at + 1);
            const unsigned last = span[at + 65];
            const uint64_t first = hexDigitMask(next);
            const uint64_t second = first >> 1 | uint64_t{isHexDigit(last)} << 63;
            if (marks & ~(first & second)) {
                return SIZE_MAX;
            }
            const uint64_t zero = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('0'));
            if (marks & zero & (zero >> 1 | uint64_t{last == '0'} << 63)) {
                break;
            }
            seen += static_cast<size_t>(__builtin_popcountll(marks));
        }
        skip = digitsPastEnd(marks);
        at += 64;
    }
    *escapes += seen;
    return at + skip;
}

VELK_AVX512 void unescapeBlocksAvx512(char **outAt, const char *outEnd, const unsigned char **spanAt,
                                      const unsigned char *end) noexcept
{
    const unsigned char *span = *spanAt;
    char *out = *outAt;
    // A fixed stride, with the digits of an escape that starts in the last
    // two bytes of a block carried over, as in the 16-byte loop.
    uint64_t carried = 0;
    while (end - span >= 66 && outEnd - out >= 64) {
        const __m512i x = _mm512_loadu_si512(span);
        const uint64_t marks = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('%'));
        if (!(marks | carried)) {
            _mm512_storeu_si512(out, x);
            span += 64;
            out += 64;
            continue;
        }
        const __m512i high = digitValues(_mm512_loadu_si512(span + 1));
        const __m512i low = digitValues(_mm512_loadu_si512(span + 2));
        const __m512i decoded = _mm512_or_si512(_mm512_slli_epi16(high, 4), low);
        const __m512i bytes = _mm512_mask_blend_epi8(marks, x, decoded);
        const uint64_t keep = ~(marks << 1 | marks << 2 | carried);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
        out += __builtin_popcountll(keep);
        carried = (marks >> 63) ? 3 : (marks >> 62) & 1;
        span += 64;
    }
    span += (carried & 1) + (carried >> 1);
    *spanAt = span;
    *outAt = out;
}

#endif
