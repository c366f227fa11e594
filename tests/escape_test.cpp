// SPDX-License-Identifier: MIT
// Escaping and unescaping of names and values.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "text_copies.h"
#include "msg_helpers.h"
#include "velksupport.h"

namespace {

struct Freed {
    void operator()(char *p) const { allocmFreeFixed(p); }
};

// Escaped from a block of exactly the text and its terminator, so that the
// sanitizers see any read outside it.
std::optional<std::string> escaped(const std::string &text)
{
    std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    memcpy(exact.get(), text.c_str(), text.size() + 1);
    std::unique_ptr<char, Freed> out(escapeText(exact.get()));
    if (!out) {
        return std::nullopt;
    }
    return std::string(out.get());
}

// Unescaped from a block of exactly the span's size, so that the sanitizers
// see any read past it (a std::string's terminator would hide one).
std::optional<std::string> unescaped(const std::string &span)
{
    std::unique_ptr<unsigned char[]> exact(new unsigned char[span.size() + (span.empty() ? 1 : 0)]);
    memcpy(exact.get(), span.data(), span.size());
    std::unique_ptr<char, Freed> out(unescapeText(exact.get(), span.size()));
    if (!out) {
        return std::nullopt;
    }
    return std::string(out.get());
}

TEST(Escape, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"azAZ09_", "azAZ09_"},
        {"-.~+ ", "%2D%2E%7E%2B%20"},
        {"%", "%25"},
        {"\r\n", "%0D%0A"},
        {"&=", "%26%3D"},
        {"\xe9", "%E9"},
        {"\x7f", "%7F"},
        {"\x01\xff", "%01%FF"},
        {"1 2", "1%202"},
        // 8 to 32 bytes are first tried as plain whole: every one of their
        // bytes, the last 8 (or 16) as much as the first, must be plain.
        {"abcdefgh--------", "abcdefgh%2D%2D%2D%2D%2D%2D%2D%2D"},
        {"abcdefgh&=&=\r\n%%", "abcdefgh%26%3D%26%3D%0D%0A%25%25"},
        {"--------abcdefgh", "%2D%2D%2D%2D%2D%2D%2D%2Dabcdefgh"},
        {"abcdefghijk-", "abcdefghijk%2D"},
        {"-bcdefgh", "%2Dbcdefgh"},
        {"abcdefghijklmnopqrstuvwxyz01234-", "abcdefghijklmnopqrstuvwxyz01234%2D"},
        {"abcdefghijklmnop----------------", "abcdefghijklmnop%2D%2D%2D%2D%2D%2D%2D%2D%2D%2D%2D%2D%2D%2D%2D%2D"},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(escaped(text), expected) << text;
    }
    EXPECT_EQ(escapeText(nullptr), nullptr);
}

TEST(Escape, PlainBytesAreExactlyAlphanumericAndUnderscoreInTheDefaultLocale)
{
    for (int c = 1; c < 256; ++c) {
        std::string text(1, static_cast<char>(c));
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_';
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        EXPECT_EQ(escaped(text), plain ? text : std::string(hex)) << c;
    }
}

TEST(Escape, FollowsTheCallersLocale)
{
    // In a Latin-1 locale 0xE9 is a letter and travels as it is.
    if (!useLatin1Locale()) {
        GTEST_SKIP() << "no Latin-1 locale installed";
    }
    EXPECT_EQ(escaped("\xe9t\xe9"), "\xe9t\xe9");
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(escaped("\xe9t\xe9"), "%E9t%E9");
}

// The encoder takes a fixed table where the locale's letters and digits are
// the ASCII ones; it must be exactly the table built from the locale, and a
// locale with other letters must get a table of its own.
TEST(Escape, FixedTableOnlyWhereItIsTheLocalesOwn)
{
    auto check = [](bool fixed) {
        EscapeTable built;
        escapeTableNow(built);
        EscapeTable scratch;
        const EscapeTable &table = escapeTableFor(scratch);
        EXPECT_EQ(&table != &scratch, fixed);
        EXPECT_EQ(memcmp(table.form, built.form, sizeof built.form), 0);
        EXPECT_EQ(table.asciiPlain, built.asciiPlain);
    };
    for (const char *name : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(name);
        if (setlocale(LC_CTYPE, name)) {
            check(true);
        }
    }
    if (useLatin1Locale()) {
        SCOPED_TRACE("Latin-1");
        check(false);
    }
    setlocale(LC_CTYPE, "C");
}

// Escaping goes 16 bytes at a time through runs of ASCII letters, digits and
// "_"; every other byte, a Latin-1 letter among them, still follows the
// locale. Long mixed texts against isalnum, byte by byte, in both locales.
TEST(Escape, LongTextsFollowTheLocaleByteByByte)
{
    auto byTheRules = [](const std::string &text) {
        std::string out;
        for (unsigned char c : text) {
            if (isalnum(c) || c == '_') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    };
    auto check = [&](unsigned seed) {
        std::mt19937 rng(seed);
        const std::string pieces[] = {"abcdefghijklmnopqrstuvwxyz", "Q", "7", "_", " ", "-", "\xe9", "\xff", "\x01"};
        std::discrete_distribution<int> pick({30, 10, 10, 5, 5, 3, 4, 2, 1});
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            const size_t size = rng() % 200;
            while (text.size() < size) {
                const std::string &piece = pieces[pick(rng)];
                text += piece.substr(0, 1 + rng() % piece.size());
            }
            ASSERT_EQ(escaped(text), byTheRules(text)) << text;
        }
    };
    setlocale(LC_CTYPE, "C");
    check(1);
    if (!useLatin1Locale()) {
        GTEST_SKIP() << "no Latin-1 locale installed";
    }
    check(2);
    setlocale(LC_CTYPE, "C");
}

// One byte to escape at every place of texts of every length around the
// vector blocks' edges (8, 16 and 32 bytes, and the last 2 bytes the byte
// loop writes), and its escaped form read back: an off-by-one in a block
// loop, in a short text's whole copy or in the byte loop's last byte shows
// here, in either build.
TEST(EscapeRoundTrip, OneOtherByteAtEveryPlaceOfEveryLength)
{
    for (const char other : {'-', '\xe9', '%'}) {
        for (size_t length = 1; length <= 80; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                for (size_t i = 0; i < length; ++i) {
                    text[i] = static_cast<char>("aZ9_"[i % 4]);
                }
                text[at] = other;
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(other));
                const std::string want = text.substr(0, at) + hex + text.substr(at + 1);
                ASSERT_EQ(escaped(text), want) << length << " " << at;
                ASSERT_EQ(unescaped(want), text) << length << " " << at;
            }
        }
    }
}

TEST(Unescape, Table)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"%41%4a%4A", "AJJ"},
        {"a+b", "a+b"},
        {"1 2", "1 2"},
        {"%2b%2B", "++"},
        {"%e9%E9", "\xe9\xe9"},
        {"x&y=z", "x&y=z"}, // bytes a writer would escape still stand for themselves
        {"100%", std::nullopt},
        {"%G0", std::nullopt},
        {"%0G", std::nullopt},
        {"%4", std::nullopt},
        {"a%", std::nullopt},
        {"%%41", std::nullopt},
        {"ab%00cd", "ab"},
        {"ab%00%zz", std::nullopt}, // an escaped zero ends the text, not the check
        {std::string("ab\0cd", 5), "ab"},
        {std::string("ab\0%zz", 6), "ab"}, // a raw zero ends the span
        {std::string("%4\0" "1", 4), std::nullopt},
    };
    for (const auto &[span, expected] : cases) {
        EXPECT_EQ(unescaped(span), expected) << span;
    }
}

TEST(Unescape, StopsAtTheSpanEnd)
{
    const std::string block = "%41%42";
    // Only the first four bytes are the span: "%4" at its end is a bad escape.
    EXPECT_EQ(unescapeText(reinterpret_cast<const unsigned char *>(block.data()), 5), nullptr);
    std::unique_ptr<char, Freed> out(
        unescapeText(reinterpret_cast<const unsigned char *>(block.data()), 3));
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out.get(), "A");
}

TEST(EscapeRoundTrip, AnyZeroFreeTextComesBack)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<size_t> size(0, 64);
    for (int round = 0; round < 2000; ++round) {
        std::string text(size(rng), '\0');
        for (char &c : text) {
            c = static_cast<char>(byte(rng));
        }
        std::optional<std::string> e = escaped(text);
        ASSERT_TRUE(e);
        EXPECT_EQ(unescaped(*e), text);
    }
}

// The check-and-count pass and the decode pass read long spans in blocks;
// every escape, zero and bad escape must count the same wherever it falls
// against a block's edges. Compared with a byte-by-byte reading of the rules.
struct Reading {
    bool bad = false;
    std::string bytes; // everything the span stands for, "%00" included
    size_t read = 0;
};

Reading readByTheRules(const std::string &span)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Reading r;
    size_t i = 0;
    while (i < span.size() && span[i] != '\0') {
        if (span[i] == '%') {
            if (span.size() - i < 3 || hexValue(span[i + 1]) < 0 || hexValue(span[i + 2]) < 0) {
                r.bad = true;
                return r;
            }
            r.bytes += static_cast<char>(hexValue(span[i + 1]) * 16 + hexValue(span[i + 2]));
            i += 3;
        } else {
            r.bytes += span[i++];
        }
    }
    r.read = i;
    return r;
}

TEST(Unescape, LongSpansAgreeWithTheRulesAtEveryOffset)
{
    std::mt19937 rng(99);
    // Mostly plain bytes and good escapes, now and then a zero, "%00", a stray
    // "%" or a non-hex digit, over lengths that cross several 16-byte blocks.
    const char *pieces[] = {"a", "Z", "7", "%41", "%e9", "%2F", "%00", "%", "%G", "%4", "\0", "g", "-"};
    const int weights[] = {30, 10, 10, 20, 10, 10, 1, 1, 1, 1, 1, 10, 5};
    std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
    for (int round = 0; round < 20000; ++round) {
        std::string span;
        size_t target = rng() % 90;
        while (span.size() < target) {
            const char *piece = pieces[pick(rng)];
            span.append(piece, piece[0] == '\0' && piece[1] == '\0' ? 1 : strlen(piece));
        }
        Reading want = readByTheRules(span);
        // A block of exactly the span's size, so the sanitizers see any read past it.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[span.size() + (span.empty() ? 1 : 0)]);
        memcpy(exact.get(), span.data(), span.size());
        const unsigned char *in = exact.get();
        size_t read = 0;
        size_t text = 0;
        ptrdiff_t count = unescapedSize(in, span.size(), &read, &text);
        ASSERT_EQ(count < 0, want.bad) << round << ": " << span;
        if (want.bad) {
            continue;
        }
        ASSERT_EQ(static_cast<size_t>(count), want.bytes.size()) << span;
        ASSERT_EQ(read, want.read) << span;
        ASSERT_EQ(text, std::min(want.bytes.find('\0'), want.bytes.size())) << span;
        std::string out(want.bytes.size(), '?');
        char *end = unescapeText(out.data(), in, read, out.size());
        ASSERT_EQ(end, out.data() + out.size());
        ASSERT_EQ(out, want.bytes) << span;
    }
}

} // namespace
