// SPDX-License-Identifier: MIT
// Checking and unescaping 64 bytes at a time: byte compares give 64-bit masks
// of the "%" signs and hex digits, and the byte compression instruction
// squeezes the two digits of each escape out of a block in one step.
#include "unescape_avx512.h"

#if defined(VELK_X86_DISPATCH)

#include <immintrin.h>
#include <stdint.h>

#include "hex_digit.h"

#define VELK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt")))

namespace {

// Bit i set when byte i of `x` is a hex digit, either case.
VELK_AVX512 inline uint64_t hexDigitMask(__m512i x)
{
    const __m512i digit = _mm512_sub_epi8(x, _mm512_set1_epi8('0'));
    const __m512i letter = _mm512_sub_epi8(_mm512_or_si512(x, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
    return _mm512_cmple_epu8_mask(digit, _mm512_set1_epi8(9)) | _mm512_cmple_epu8_mask(letter, _mm512_set1_epi8(5));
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

// The first `n` bits, for `n` up to 64: masked loads and stores take whole
// blocks even at the end of a span, without touching a byte past it.
inline uint64_t firstBits(size_t n)
{
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// The bytes of a block that starts `offset` bytes into the `remaining` left.
inline uint64_t blockBits(size_t remaining, size_t offset)
{
    return remaining > offset ? firstBits(remaining - offset) : 0;
}

} // namespace

VELK_AVX512 size_t checkBlocksAvx512(const unsigned char *span, size_t length, size_t at,
                                     size_t *escapes) noexcept
{
    size_t skip = 0;
    size_t seen = 0;
    while (at < length) {
        const size_t remaining = length - at;
        const uint64_t bytes = firstBits(remaining);
        const __m512i x = _mm512_maskz_loadu_epi8(bytes, span + at);
        if (_mm512_testn_epi8_mask(x, x) & bytes) {
            break;
        }
        const uint64_t marks = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('%'));
        if (marks) {
            // Bit i tells about the byte after the i-th of the block: the first
            // digit of an escape at i. Bit 63 of the shifted masks is the byte
            // after the block's last. Bytes past the span read as zero, which
            // is no digit.
            const __m512i next = _mm512_maskz_loadu_epi8(blockBits(remaining, 1), span + at + 1);
            const unsigned last = remaining > 65 ? span[at + 65] : 0;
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
        at += remaining < 64 ? remaining : 64;
    }
    *escapes += seen;
    return at + skip;
}

VELK_AVX512 void unescapeAvx512(char *out, const unsigned char *span, const unsigned char *end) noexcept
{
    // A fixed stride, with the digits of an escape that starts in the last
    // two bytes of a block carried over as bytes to drop at the start of the
    // next, so that no load waits for the block before.
    uint64_t carried = 0;
    while (span < end) {
        const auto remaining = static_cast<size_t>(end - span);
        const size_t taken = remaining < 64 ? remaining : 64;
        const uint64_t bytes = firstBits(remaining);
        const __m512i x = _mm512_maskz_loadu_epi8(bytes, span);
        const uint64_t marks = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('%'));
        if (!(marks | carried)) {
            _mm512_mask_storeu_epi8(out, bytes, x);
            span += taken;
            out += taken;
            continue;
        }
        const __m512i high = digitValues(_mm512_maskz_loadu_epi8(blockBits(remaining, 1), span + 1));
        const __m512i low = digitValues(_mm512_maskz_loadu_epi8(blockBits(remaining, 2), span + 2));
        // Digit values are below 16, so shifting 16-bit lanes moves no bit
        // across a byte.
        const __m512i decoded = _mm512_or_si512(_mm512_slli_epi16(high, 4), low);
        const __m512i merged = _mm512_mask_blend_epi8(marks, x, decoded);
        const uint64_t keep = ~(marks << 1 | marks << 2 | carried) & bytes;
        const auto kept = static_cast<size_t>(__builtin_popcountll(keep));
        _mm512_mask_storeu_epi8(out, firstBits(kept), _mm512_maskz_compress_epi8(keep, merged));
        out += kept;
        carried = (marks >> 63) ? 3 : (marks >> 62) & 1;
        span += taken;
    }
}

VELK_AVX512 bool unescapeCheckedAvx512(char **outAt, const unsigned char **spanAt, const unsigned char *end) noexcept
{
    const unsigned char *span = *spanAt;
    char *out = *outAt;
    uint64_t carried = 0; // as in unescapeAvx512; its digits were checked with their "%"
    bool good = true;
    while (span < end) {
        const auto remaining = static_cast<size_t>(end - span);
        const size_t taken = remaining < 64 ? remaining : 64;
        const uint64_t bytes = firstBits(remaining);
        const __m512i x = _mm512_maskz_loadu_epi8(bytes, span);
        if (_mm512_testn_epi8_mask(x, x) & bytes) {
            break;
        }
        const uint64_t marks = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('%'));
        if (!(marks | carried)) {
            _mm512_mask_storeu_epi8(out, bytes, x);
            span += taken;
            out += taken;
            continue;
        }
        // As in checkBlocksAvx512: bit i of the digit masks tells about the
        // byte after the i-th; bytes past the span read as zero, no digit.
        const __m512i next = _mm512_maskz_loadu_epi8(blockBits(remaining, 1), span + 1);
        const unsigned last = remaining > 65 ? span[65] : 0;
        const uint64_t first = hexDigitMask(next);
        const uint64_t second = first >> 1 | uint64_t{isHexDigit(last)} << 63;
        if (marks & ~(first & second)) {
            good = false;
            break;
        }
        const uint64_t zero = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('0'));
        if (marks & zero & (zero >> 1 | uint64_t{last == '0'} << 63)) {
            break;
        }
        const __m512i high = digitValues(next);
        const __m512i low = digitValues(_mm512_maskz_loadu_epi8(blockBits(remaining, 2), span + 2));
        const __m512i decoded = _mm512_or_si512(_mm512_slli_epi16(high, 4), low);
        const __m512i merged = _mm512_mask_blend_epi8(marks, x, decoded);
        const uint64_t keep = ~(marks << 1 | marks << 2 | carried) & bytes;
        const auto kept = static_cast<size_t>(__builtin_popcountll(keep));
        _mm512_mask_storeu_epi8(out, firstBits(kept), _mm512_maskz_compress_epi8(keep, merged));
        out += kept;
        carried = (marks >> 63) ? 3 : (marks >> 62) & 1;
        span += taken;
    }
    // A block left to the byte loop starts past the digits carried into it.
    *spanAt = span + __builtin_popcountll(carried);
    *outAt = out;
    return good;
}

#endif
