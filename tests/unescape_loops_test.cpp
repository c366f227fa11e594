// SPDX-License-Identifier: MIT
// The vector loops of unescaping, each on its own and through the functions
// that choose among them, against a plain reading of the escape rules. The
// loops handle 16 or 64 bytes at a time, so the cases are long spans of
// every density, with escapes straddling block edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "unescape.h"
#include "unescape_avx512.h"
#include "unescape_sse2.h"
#include "unescape_ssse3.h"

namespace {

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The span read byte by byte: what it stands for, where each byte of that
// begins in the span, and where the reading stopped.
struct Reading {
    bool bad = false;          // a bad escape before the first zero
    std::string bytes;         // "%00" included
    std::vector<size_t> starts; // starts[k]: offset of the k-th token
    size_t escapes = 0;
    size_t read = 0;
};

Reading readByTheRules(const std::string &span)
{
    Reading r;
    size_t i = 0;
    while (i < span.size() && span[i] != '\0') {
        r.starts.push_back(i);
        const auto c = static_cast<unsigned char>(span[i]);
        if (c == '%') {
            if (span.size() - i < 3 || hexValue(static_cast<unsigned char>(span[i + 1])) < 0 ||
                hexValue(static_cast<unsigned char>(span[i + 2])) < 0) {
                r.bad = true;
                return r;
            }
            r.bytes += static_cast<char>(hexValue(static_cast<unsigned char>(span[i + 1])) * 16 +
                                         hexValue(static_cast<unsigned char>(span[i + 2])));
            r.escapes++;
            i += 3;
        } else {
            r.bytes += span[i++];
        }
    }
    r.starts.push_back(i);
    r.read = i;
    return r;
}

// How many tokens start before `offset`, or -1 when `offset` lies inside an escape.
long tokensBefore(const Reading &r, size_t offset)
{
    for (size_t k = 0; k < r.starts.size(); ++k) {
        if (r.starts[k] == offset) {
            return static_cast<long>(k);
        }
        if (r.starts[k] > offset) {
            return -1;
        }
    }
    return -1;
}

// Spans from pieces: `escapeShare` percent of them escapes of random bytes
// (either case of hex digit), the rest plain letters; with `oddShare`
// percent of zeros, "%00", stray "%" and bad digits mixed in.
std::string makeSpan(std::mt19937 &rng, size_t size, unsigned escapeShare, unsigned oddShare)
{
    static const char *odd[] = {"%00", nullptr /* a zero byte */, "%", "%G1", "%1x"};
    const char *digits = rng() % 2 ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string span;
    while (span.size() < size) {
        unsigned roll = static_cast<unsigned>(rng() % 100);
        if (roll < oddShare) {
            const char *piece = odd[rng() % 5];
            if (piece) {
                span += piece;
            } else {
                span.push_back('\0');
            }
        } else if (roll < oddShare + escapeShare) {
            unsigned byte = static_cast<unsigned>(rng() % 256);
            span += '%';
            span += digits[byte >> 4];
            span += digits[byte & 15];
        } else {
            span += static_cast<char>('a' + rng() % 26);
        }
    }
    return span;
}

struct Density {
    unsigned escapeShare;
    unsigned oddShare;
};
const Density densities[] = {{0, 0}, {3, 0}, {30, 0}, {75, 0}, {100, 0}, {10, 1}, {60, 2}};

// A copy of the span in a block of exactly its size, so that the sanitizers
// see any read past its end.
std::vector<unsigned char> exactCopy(const std::string &span)
{
    return std::vector<unsigned char>(span.begin(), span.end());
}

using BlockLoop = void (*)(char **, const char *, const unsigned char **, const unsigned char *);

// Runs one block loop on checked spans: it must stop between tokens, having
// written exactly what those tokens stand for, and never past the text's end.
[[maybe_unused]] void checkBlockLoop(BlockLoop loop, size_t blockSize)
{
    std::mt19937 rng(2027);
    for (const Density &density : densities) {
        if (density.oddShare) {
            continue; // the loops take checked text only
        }
        for (int round = 0; round < 600; ++round) {
            const std::string span = makeSpan(rng, rng() % 400, density.escapeShare, 0);
            const Reading want = readByTheRules(span);
            ASSERT_FALSE(want.bad);
            const std::vector<unsigned char> in = exactCopy(span);
            std::vector<char> out(want.bytes.size());
            const unsigned char *at = in.data();
            char *written = out.data();
            loop(&written, out.data() + out.size(), &at, in.data() + in.size());
            const long tokens = tokensBefore(want, static_cast<size_t>(at - in.data()));
            ASSERT_GE(tokens, 0) << "stopped inside an escape: " << span;
            ASSERT_EQ(written - out.data(), tokens) << span;
            ASSERT_EQ(std::string(out.data(), written), want.bytes.substr(0, static_cast<size_t>(tokens))) << span;
            // It only leaves what its blocks cannot safely cover.
            ASSERT_TRUE(in.size() - static_cast<size_t>(at - in.data()) < blockSize + 2 ||
                        out.size() - static_cast<size_t>(written - out.data()) < blockSize)
                << span;
        }
    }
}

TEST(UnescapeLoops, Ssse3BlocksWriteWhatTheRulesSay)
{
#if defined(VELK_X86_DISPATCH)
    if (!cpuHasSsse3()) {
        GTEST_SKIP() << "no SSSE3 on this CPU";
    }
    checkBlockLoop(unescapeBlocksSsse3, 16);
#else
    GTEST_SKIP() << "no vector code in this build";
#endif
}

TEST(UnescapeLoops, Avx512WritesWhatTheRulesSay)
{
#if defined(VELK_X86_DISPATCH)
    if (!cpuHasAvx512Unescape()) {
        GTEST_SKIP() << "no AVX-512 byte compression on this CPU";
    }
    // It takes whole spans, the last block through masks: every byte written
    // and nothing past the end, which the exact-size blocks let the sanitizers see.
    std::mt19937 rng(2030);
    for (const Density &density : densities) {
        if (density.oddShare) {
            continue;
        }
        for (int round = 0; round < 600; ++round) {
            const std::string span = makeSpan(rng, rng() % 400, density.escapeShare, 0);
            const Reading want = readByTheRules(span);
            const std::vector<unsigned char> in = exactCopy(span);
            std::vector<char> out(want.bytes.size());
            unescapeAvx512(out.data(), in.data(), in.data() + in.size());
            ASSERT_EQ(std::string(out.begin(), out.end()), want.bytes) << span;
        }
    }
#else
    GTEST_SKIP() << "no vector code in this build";
#endif
}

using CheckLoop = size_t (*)(const unsigned char *, size_t, size_t, size_t *);

// Runs one check loop on spans of every density: at a bad escape it may give
// up only if the rules find one; else it stops between tokens, before any
// zero, having counted the escapes it passed; with neither zero nor "%00" in
// the span, it stops within `tailBytes` of the end.
[[maybe_unused]] void checkCheckLoop(CheckLoop loop, size_t tailBytes)
{
    std::mt19937 rng(2028);
    for (const Density &density : densities) {
        for (int round = 0; round < 600; ++round) {
            const std::string span = makeSpan(rng, rng() % 400, density.escapeShare, density.oddShare);
            const Reading want = readByTheRules(span);
            const std::vector<unsigned char> in = exactCopy(span);
            size_t escapes = 0;
            const size_t at = loop(in.data(), in.size(), 0, &escapes);
            if (at == SIZE_MAX) {
                ASSERT_TRUE(want.bad) << span;
                continue;
            }
            ASSERT_LE(at, want.bad ? want.starts.back() : want.read) << span;
            const long tokens = tokensBefore(want, at);
            ASSERT_GE(tokens, 0) << span;
            size_t passed = 0;
            for (long k = 0; k < tokens; ++k) {
                passed += span[want.starts[static_cast<size_t>(k)]] == '%';
            }
            ASSERT_EQ(escapes, passed) << span;
            if (!want.bad && span.find('\0') == std::string::npos && want.bytes.find('\0') == std::string::npos) {
                ASSERT_LE(span.size() - at, tailBytes) << span;
            }
        }
    }
}

TEST(UnescapeLoops, Sse2CheckCountsAndStopsBetweenTokens)
{
#if defined(VELK_SSE2)
    // It leaves the last 17 bytes, or fewer, to the byte loop.
    checkCheckLoop(checkBlocksSse2, 17);
#else
    GTEST_SKIP() << "no vector code in this build";
#endif
}

TEST(UnescapeLoops, Avx512CheckCountsAndStopsBetweenTokens)
{
#if defined(VELK_X86_DISPATCH)
    if (!cpuHasAvx512Unescape()) {
        GTEST_SKIP() << "no AVX-512 byte compression on this CPU";
    }
    checkCheckLoop(checkBlocksAvx512, 0);
#else
    GTEST_SKIP() << "no vector code in this build";
#endif
}

// The functions the decoder calls, which chain the loops, and the same as a
// CPU without AVX-512 runs them, so that the SSE2 and SSSE3 loops are driven
// through them on every CPU.
struct Passes {
    const char *name;
    ptrdiff_t (*size)(const unsigned char *, size_t, size_t *, size_t *) noexcept;
    char *(*text)(char *, const unsigned char *, size_t, size_t) noexcept;
};
const Passes passes[] = {
    {"widest", unescapedSize, unescapeText},
    {"without AVX-512", unescapedSizeWithoutAvx512, unescapeTextWithoutAvx512},
};

// Through those functions: the count, the end of the text and the bytes, for
// spans of every length up to 600 (short ones byte by byte, longer ones
// through the loops) and every density.
TEST(UnescapeLoops, LongSpansOfEveryDensityReadAsTheRulesSay)
{
    for (const Passes &pass : passes) {
        std::mt19937 rng(2029);
        for (const Density &density : densities) {
            for (int round = 0; round < 600; ++round) {
                const std::string span = makeSpan(rng, rng() % 600, density.escapeShare, density.oddShare);
                const Reading want = readByTheRules(span);
                const std::vector<unsigned char> in = exactCopy(span);
                size_t read = 0;
                size_t text = 0;
                const ptrdiff_t count = pass.size(in.data(), in.size(), &read, &text);
                ASSERT_EQ(count < 0, want.bad) << pass.name << ": " << span;
                if (want.bad) {
                    continue;
                }
                ASSERT_EQ(static_cast<size_t>(count), want.bytes.size()) << pass.name << ": " << span;
                ASSERT_EQ(read, want.read) << pass.name << ": " << span;
                ASSERT_EQ(text, std::min(want.bytes.find('\0'), want.bytes.size())) << pass.name << ": " << span;
                std::vector<char> out(want.bytes.size());
                char *end = pass.text(out.data(), in.data(), read, out.size());
                ASSERT_EQ(end, out.data() + out.size()) << pass.name << ": " << span;
                ASSERT_EQ(std::string(out.data(), out.size()), want.bytes) << pass.name << ": " << span;
            }
        }
    }
}

// The one pass the decoder runs, into room of exactly the span's length (a
// block of its own, so that the sanitizers see a write past it): the count,
// the end of the text and the bytes, as the two passes give them, for spans
// of every length and density, through each loop this CPU has.
using OnePass = ptrdiff_t (*)(char *, const unsigned char *, size_t, size_t *, size_t *) noexcept;
const std::pair<const char *, OnePass> onePasses[] = {
    {"widest", unescapeChecked},
    {"without AVX-512", unescapeCheckedWithoutAvx512},
};

TEST(UnescapeLoops, OnePassReadsAndWritesAsTheRulesSay)
{
    for (const auto &[passName, pass] : onePasses) {
        std::mt19937 rng(2031);
        for (const Density &density : densities) {
            for (int round = 0; round < 600; ++round) {
                const std::string span = makeSpan(rng, rng() % 600, density.escapeShare, density.oddShare);
                const Reading want = readByTheRules(span);
                const std::vector<unsigned char> in = exactCopy(span);
                const auto out = std::make_unique<char[]>(in.size());
                size_t read = 0;
                size_t text = 0;
                const ptrdiff_t count = pass(out.get(), in.data(), in.size(), &read, &text);
                ASSERT_EQ(count < 0, want.bad) << passName << ": " << span;
                if (want.bad) {
                    continue;
                }
                ASSERT_EQ(static_cast<size_t>(count), want.bytes.size()) << passName << ": " << span;
                ASSERT_EQ(read, want.read) << passName << ": " << span;
                ASSERT_EQ(text, std::min(want.bytes.find('\0'), want.bytes.size())) << passName << ": " << span;
                ASSERT_EQ(std::string(out.get(), want.bytes.size()), want.bytes) << passName << ": " << span;
            }
        }
    }
}

// Spans long enough that the block loops' per-lane counts of escapes must be
// summed before they wrap (after 255 blocks of 16), with an escape in the
// same lane of every block; and the same with "%00" or a bad escape at the
// very end, after all those blocks.
TEST(UnescapeLoops, ThousandsOfBlocksCountEveryEscape)
{
    std::string block = "%41" + std::string(13, 'b');
    std::string span;
    for (int i = 0; i < 600; ++i) {
        span += block;
    }
    const std::string endings[] = {"", "%00x", "%4", "%zz", std::string("q\0%zz", 6)};
    for (const std::string &ending : endings) {
        const std::string whole = span + ending;
        const Reading want = readByTheRules(whole);
        const std::vector<unsigned char> in = exactCopy(whole);
        for (const Passes &pass : passes) {
            size_t read = 0;
            size_t text = 0;
            const ptrdiff_t count = pass.size(in.data(), in.size(), &read, &text);
            ASSERT_EQ(count < 0, want.bad) << pass.name << ending;
            if (want.bad) {
                continue;
            }
            ASSERT_EQ(static_cast<size_t>(count), want.bytes.size()) << pass.name << ending;
            ASSERT_EQ(read, want.read) << pass.name << ending;
            ASSERT_EQ(text, std::min(want.bytes.find('\0'), want.bytes.size())) << pass.name << ending;
            std::vector<char> out(want.bytes.size());
            ASSERT_EQ(pass.text(out.data(), in.data(), read, out.size()), out.data() + out.size()) << pass.name;
            ASSERT_EQ(std::string(out.data(), out.size()), want.bytes) << pass.name << ending;
        }
        if (want.bad) {
            continue;
        }
        // Each check loop on its own: the escapes it passed, counted right.
        std::vector<std::pair<const char *, CheckLoop>> loops;
#if defined(VELK_SSE2)
        loops.emplace_back("SSE2", checkBlocksSse2);
#endif
#if defined(VELK_X86_DISPATCH)
        if (cpuHasAvx512Unescape()) {
            loops.emplace_back("AVX-512", checkBlocksAvx512);
        }
#endif
        for (const auto &[loopName, loop] : loops) {
            size_t escapes = 0;
            const size_t at = loop(in.data(), in.size(), 0, &escapes);
            ASSERT_NE(at, SIZE_MAX) << loopName << ending;
            const long tokens = tokensBefore(want, at);
            ASSERT_GE(tokens, 0) << loopName << ending;
            ASSERT_GE(at, span.size() - 64) << loopName << ending; // it went through the blocks
            size_t passed = 0;
            for (long k = 0; k < tokens; ++k) {
                passed += whole[want.starts[static_cast<size_t>(k)]] == '%';
            }
            ASSERT_EQ(escapes, passed) << loopName << ending;
        }
    }
}

} // namespace
