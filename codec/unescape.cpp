// Unescaping: the check-and-count pass and the write pass, each through the
// widest loop this CPU has (AVX-512 or SSSE3, asked at run time; SSE2, which
// every x86-64 CPU has, for the check), then byte by byte for what is left. A
// build without vector code runs the byte loops alone.
#include "unescape.h"

#include <stdint.h>

#include "unescape_avx512.h"
#include "unescape_sse2.h"
#include "unescape_ssse3.h"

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
#if defined(VELK_HAVE_SSE2_CHECK)
    i = checkBlocksSse2(span, length, i, &escapes);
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
