// SPDX-License-Identifier: MIT
// Unescaping: the check-and-count pass and the write pass, each through the
// widest loop this CPU has (AVX-512 or SSSE3, asked at run time; SSE2, which
// every x86-64 CPU has, for the check), then byte by byte for what is left.
// Short spans, and every span in a build without vector code, go byte by byte
// alone.
#include "unescape.h"

#include <stdint.h>
#include <string.h>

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

// Below these lengths the vector passes cost more than they save, so short
// names and values go byte by byte. The check's first SSE2 block pays from
// its smallest span, 18 bytes (16, and the two digits an escape at its end
// may need), in instructions per call over spans with no escapes and with
// 10-15% of their bytes escaped, as typical values have. The write pays from
// 22 bytes read: counted so for SSSE3, and timed so for AVX-512 (its masked
// blocks would take a span of any length).
#if defined(VELK_SSE2)
constexpr size_t sse2CheckFrom = 18;
#endif
#if defined(VELK_X86_DISPATCH)
constexpr size_t vectorUnescapeFrom = 22;
#endif

// The byte that the escape at span[i] (a "%") stands for, or -1 when two hex
// digits do not follow it within the span. Both byte loops check escapes so.
inline int escapedByte(const unsigned char *span, size_t length, size_t i) noexcept
{
    if (length - i < 3) {
        return -1;
    }
    const unsigned high = hex.value[span[i + 1]];
    const unsigned low = hex.value[span[i + 2]];
    return (high | low) & 0x10 ? -1 : static_cast<int>(high << 4 | low);
}

// The byte loop of unescapedSize, from `i`, with `count` bytes counted before
// it and no "%00" among them.
inline ptrdiff_t countBytes(const unsigned char *span, size_t length, size_t i, size_t count, size_t *read,
                            size_t *textLength) noexcept
{
    size_t text = SIZE_MAX;
    while (i < length) {
        unsigned char c = span[i];
        if (c == '%') {
            const int byte = escapedByte(span, length, i);
            if (byte < 0) {
                return -1;
            }
            if (byte == 0 && text == SIZE_MAX) {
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

// Writes the unescaped form of the checked bytes from `span` to `end`; the
// end of what it wrote.
inline char *unescapeBytes(char *out, const unsigned char *span, const unsigned char *end) noexcept
{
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

// The byte loop of unescapeChecked from `i`, the start of a byte or of an
// escape, with `out` where its bytes go, `first` where the first went, and
// no "%00" before it.
inline ptrdiff_t unescapeCheckedBytes(char *first, char *out, const unsigned char *span, size_t length, size_t i,
                                      size_t *read, size_t *textLength) noexcept
{
    size_t text = SIZE_MAX;
    while (i < length) {
        unsigned char c = span[i];
        if (c == '%') {
            const int byte = escapedByte(span, length, i);
            if (byte < 0) {
                return -1;
            }
            if (byte == 0 && text == SIZE_MAX) {
                text = static_cast<size_t>(out - first);
            }
            *out++ = static_cast<char>(byte);
            i += 3;
        } else if (c == 0) {
            break;
        } else {
            *out++ = static_cast<char>(c);
            i += 1;
        }
    }
    const auto count = static_cast<size_t>(out - first);
    *read = i;
    *textLength = text == SIZE_MAX ? count : text;
    return static_cast<ptrdiff_t>(count);
}

#if defined(VELK_X86_DISPATCH)
// unescapeChecked for a span long enough for the vector loops: the widest
// this CPU has, then the byte loop for the rest. Out of line, so that a short
// span's call sets up nothing for them.
template <bool mayUseAvx512>
[[gnu::noinline]] ptrdiff_t unescapeCheckedByBlocks(char *out, const unsigned char *span, size_t length,
                                                    size_t *read, size_t *textLength) noexcept
{
    char *at = out;
    const unsigned char *from = span;
    bool good = true;
    if (mayUseAvx512 && cpuHasAvx512Unescape()) {
        good = unescapeCheckedAvx512(&at, &from, span + length);
    } else if (cpuHasSsse3()) {
        good = unescapeCheckedSsse3(&at, &from, span + length);
    }
    if (!good) {
        return -1;
    }
    return unescapeCheckedBytes(out, at, span, length, static_cast<size_t>(from - span), read, textLength);
}
#endif

template <bool mayUseAvx512>
inline ptrdiff_t unescapeCheckedWith(char *out, const unsigned char *span, size_t length, size_t *read,
                                     size_t *textLength) noexcept
{
#if defined(VELK_X86_DISPATCH)
    if (length >= vectorUnescapeFrom) {
        return unescapeCheckedByBlocks<mayUseAvx512>(out, span, length, read, textLength);
    }
#endif
    // Most names and many values are short and plain: two word loads cover
    // them, and when neither holds a "%" or a zero byte, two stores copy them.
    if (length - 4 <= 12 && unescapeShortPlain(out, span, length)) {
        *read = length;
        *textLength = length;
        return static_cast<ptrdiff_t>(length);
    }
    return unescapeCheckedBytes(out, out, span, length, 0, read, textLength);
}

#if defined(VELK_SSE2)
// unescapedSize for a span long enough for the vector passes: they take
// whole blocks, then the byte loop the rest. Out of line, so that a short
// span's call sets up nothing for them.
template <bool mayUseAvx512>
[[gnu::noinline]] ptrdiff_t countByBlocks(const unsigned char *span, size_t length, size_t *read,
                                          size_t *textLength) noexcept
{
    size_t i = 0;
    size_t escapes = 0;
#if defined(VELK_X86_DISPATCH)
    // Short texts are quicker byte by byte than through masked blocks.
    if (mayUseAvx512 && length >= 32 && cpuHasAvx512Unescape()) {
        i = checkBlocksAvx512(span, length, i, &escapes);
        if (i == SIZE_MAX) {
            return -1;
        }
    }
#endif
    if (length - i >= sse2CheckFrom) {
        i = checkBlocksSse2(span, length, i, &escapes);
        if (i == SIZE_MAX) {
            return -1;
        }
    }
    return countBytes(span, length, i, i - 2 * escapes, read, textLength);
}
#endif

template <bool mayUseAvx512>
inline ptrdiff_t countWith(const unsigned char *span, size_t length, size_t *read, size_t *textLength) noexcept
{
#if defined(VELK_SSE2)
    if (length >= sse2CheckFrom) {
        return countByBlocks<mayUseAvx512>(span, length, read, textLength);
    }
#endif
    return countBytes(span, length, 0, 0, read, textLength);
}

template <bool mayUseAvx512>
inline char *unescapeWith(char *out, const unsigned char *span, size_t read, [[maybe_unused]] size_t length) noexcept
{
    const unsigned char *end = span + read;
    // The widest loop this CPU has, then the narrower ones for what is left.
#if defined(VELK_X86_DISPATCH)
    if (read >= vectorUnescapeFrom) {
#if defined(VELK_X86_DISPATCH)
        if (mayUseAvx512 && cpuHasAvx512Unescape()) {
            unescapeAvx512(out, span, end);
            return out + length;
        }
#endif
#if defined(VELK_X86_DISPATCH)
        if (cpuHasSsse3()) {
            unescapeBlocksSsse3(&out, out + length, &span, end);
        }
#endif
    }
#endif
    return unescapeBytes(out, span, end);
}

} // namespace

ptrdiff_t unescapedSize(const unsigned char *span, size_t length, size_t *read,
                        size_t *textLength) noexcept
{
    return countWith<true>(span, length, read, textLength);
}

char *unescapeText(char *out, const unsigned char *span, size_t read, size_t length) noexcept
{
    return unescapeWith<true>(out, span, read, length);
}

ptrdiff_t unescapeChecked(char *out, const unsigned char *span, size_t length, size_t *read,
                          size_t *textLength) noexcept
{
    return unescapeCheckedWith<true>(out, span, length, read, textLength);
}

ptrdiff_t unescapeCheckedWithoutAvx512(char *out, const unsigned char *span, size_t length, size_t *read,
                                       size_t *textLength) noexcept
{
    return unescapeCheckedWith<false>(out, span, length, read, textLength);
}

ptrdiff_t unescapedSizeWithoutAvx512(const unsigned char *span, size_t length, size_t *read,
                                     size_t *textLength) noexcept
{
    return countWith<false>(span, length, read, textLength);
}

char *unescapeTextWithoutAvx512(char *out, const unsigned char *span, size_t read, size_t length) noexcept
{
    return unescapeWith<false>(out, span, read, length);
}
