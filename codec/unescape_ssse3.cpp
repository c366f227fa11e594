// SPDX-License-Identifier: MIT
// Unescaping 16 bytes at a time: decode every escape of a block in place of
// its "%", then squeeze out the two digits after each with byte shuffles
// driven by a table, 8 bytes at a time.
#include "unescape_ssse3.h"

#if defined(VELK_X86_DISPATCH)

#include <stdint.h>
#include <tmmintrin.h>

#include "hex_digit.h"

namespace {

// For each 8-bit mask of bytes to keep: the shuffle that gathers those bytes
// to the front (0x80 clears the rest), and how many there are.
struct Squeeze {
    uint64_t shuffle[256];
    unsigned char count[256];
    constexpr Squeeze() : shuffle{}, count{}
    {
        for (unsigned mask = 0; mask < 256; ++mask) {
            uint64_t lanes = 0;
            unsigned n = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (mask & (1u << bit)) {
                    lanes |= uint64_t{bit} << (8 * n++);
                }
            }
            for (unsigned rest = n; rest < 8; ++rest) {
                lanes |= uint64_t{0x80} << (8 * rest);
            }
            shuffle[mask] = lanes;
            count[mask] = static_cast<unsigned char>(n);
        }
    }
};
constexpr Squeeze squeeze;

// The value of each hex digit of `x` (garbage for other bytes): the low four
// bits, plus 9 for the letters, whose 0x40 bit is set.
__attribute__((target("ssse3"))) inline __m128i digitValues(__m128i x)
{
    const __m128i low = _mm_and_si128(x, _mm_set1_epi8(0x0F));
    const __m128i letter = _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(0x40)), _mm_set1_epi8(0x40));
    return _mm_add_epi8(low, _mm_and_si128(letter, _mm_set1_epi8(9)));
}

// Squeezes out the digits after each escape of a block whose escapes,
// flagged in `isPercent` and `marks`, are decoded in place of their "%", and
// whose first bytes are digits `carried` from the block before; returns the
// digits this block carries into the next.
__attribute__((target("ssse3"))) inline unsigned squeezeBlock(char *&out, const unsigned char *span, __m128i x,
                                                              __m128i isPercent, unsigned marks, unsigned carried)
{
    const __m128i high = digitValues(_mm_loadu_si128(reinterpret_cast<const __m128i *>(span + 1)));
    const __m128i low = digitValues(_mm_loadu_si128(reinterpret_cast<const __m128i *>(span + 2)));
    // Digit values are below 16, so shifting 16-bit lanes moves no bit
    // across a byte.
    const __m128i decoded = _mm_or_si128(_mm_slli_epi16(high, 4), low);
    const __m128i bytes = _mm_or_si128(_mm_and_si128(isPercent, decoded), _mm_andnot_si128(isPercent, x));
    const unsigned digits = (marks << 1) | (marks << 2) | carried;
    const unsigned keep = ~digits & 0xFFFFu;
    const unsigned keepLow = keep & 0xFF;
    const unsigned keepHigh = keep >> 8;
    const __m128i front = _mm_shuffle_epi8(bytes, _mm_cvtsi64_si128(static_cast<long long>(squeeze.shuffle[keepLow])));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), front);
    out += squeeze.count[keepLow];
    const __m128i back = _mm_shuffle_epi8(
        bytes, _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(squeeze.shuffle[keepHigh])), _mm_set1_epi8(8)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), back);
    out += squeeze.count[keepHigh];
    return digits >> 16;
}

// 0xFF in each byte of `x` that is a hex digit, either case.
inline __m128i hexDigits(__m128i x)
{
    return asciiDigitsAndLetters(x, 5);
}

} // namespace

__attribute__((target("ssse3"))) void unescapeBlocksSsse3(char **outAt, const char *outEnd,
                                                         const unsigned char **spanAt,
                                                         const unsigned char *end) noexcept
{
    const unsigned char *span = *spanAt;
    char *out = *outAt;
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i eight = _mm_set1_epi8(8);
    // Blocks go by a fixed stride, so that no load waits for the block
    // before; the digits of an escape that starts in the last two bytes of a
    // block are carried over as bytes to drop at the start of the next.
    unsigned carried = 0;
    while (end - span >= 18 && outEnd - out >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(span));
        const __m128i isPercent = _mm_cmpeq_epi8(x, percent);
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(isPercent));
        if (!(marks | carried)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
            span += 16;
            out += 16;
            continue;
        }
        const __m128i high = digitValues(_mm_loadu_si128(reinterpret_cast<const __m128i *>(span + 1)));
        const __m128i low = digitValues(_mm_loadu_si128(reinterpret_cast<const __m128i *>(span + 2)));
        // Digit values are below 16, so shifting 16-bit lanes moves no bit
        // across a byte.
        const __m128i decoded = _mm_or_si128(_mm_slli_epi16(high, 4), low);
        const __m128i bytes = _mm_or_si128(_mm_and_si128(isPercent, decoded), _mm_andnot_si128(isPercent, x));
        const unsigned digits = (marks << 1) | (marks << 2) | carried;
        carried = digits >> 16;
        const unsigned keep = ~digits & 0xFFFFu;
        const unsigned keepLow = keep & 0xFF;
        const unsigned keepHigh = keep >> 8;
        const __m128i front = _mm_shuffle_epi8(bytes, _mm_cvtsi64_si128(static_cast<long long>(squeeze.shuffle[keepLow])));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), front);
        out += squeeze.count[keepLow];
        const __m128i back = _mm_shuffle_epi8(
            bytes, _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(squeeze.shuffle[keepHigh])), eight));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), back);
        out += squeeze.count[keepHigh];
        span += 16;
    }
    // Step over the digits still carried (one, or two when the escape began
    // at the very last byte).
    span += (carried & 1) + (carried >> 1);
    *spanAt = span;
    *outAt = out;
}

__attribute__((target("ssse3"))) bool unescapeCheckedSsse3(char **outAt, const unsigned char **spanAt,
                                                           const unsigned char *end) noexcept
{
    const unsigned char *span = *spanAt;
    char *out = *outAt;
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i zeroDigit = _mm_set1_epi8('0');
    // As in unescapeBlocksSsse3; the digits carried were checked with their "%".
    unsigned carried = 0;
    bool good = true;
    // The output never runs ahead of the input, so 18 input bytes left leave
    // room for the two 8-byte stores.
    while (end - span >= 18) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(span));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) {
            break;
        }
        const __m128i isPercent = _mm_cmpeq_epi8(x, percent);
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(isPercent));
        if (!(marks | carried)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
            span += 16;
            out += 16;
            continue;
        }
        if (marks) {
            // As in checkBlocksSse2: bit i tells about the byte after the i-th.
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(span + 1));
            const unsigned last = span[17];
            const unsigned digit = static_cast<unsigned>(_mm_movemask_epi8(hexDigits(next))) |
                                   (isHexDigit(last) ? 1u << 16 : 0u);
            if (marks & ~(digit & (digit >> 1))) {
                good = false;
                break;
            }
            const unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, zeroDigit))) |
                                  (last == '0' ? 1u << 16 : 0u);
            if (marks & zero & (zero >> 1)) {
                break;
            }
        }
        carried = squeezeBlock(out, span, x, isPercent, marks, carried);
        span += 16;
    }
    *spanAt = span + (carried & 1) + (carried >> 1);
    *outAt = out;
    return good;
}

#endif
