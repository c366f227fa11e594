#include <gtest/gtest.h>

#include <string>

#include "base64.h"
#include "terminal_text.h"
#include "utf8.h"

using namespace std::string_literals;

TEST(Base64, EncodesTheStandardVectors)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\0\xff\xfe"s, "AP/+"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes);
    }
}

TEST(Base64, EveryByteComesBack)
{
    std::string all;
    for (int byte = 0; byte < 256; byte++) {
        all += static_cast<char>(byte);
    }
    for (size_t length = 0; length <= 4; length++) {
        std::string bytes = all.substr(length) + all.substr(0, length);
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
}

TEST(Base64, RefusesAnythingItWouldNotWrite)
{
    for (const char *text : {"Zg=", "Zg", "Z===", "====", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v\n",
                             " Zm9v", "Zm-v", "Zm_v", "Zm=v", "Zg=A"}) {
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
    }
}

TEST(Utf8, AcceptsWellFormedTextOnly)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii\x01\x7f", true},
        {"\xc3\xa9", true},                 // U+00E9
        {"\xe2\x82\xac", true},             // U+20AC
        {"\xef\xbf\xbf", true},             // U+FFFF
        {"\xf0\x9f\x98\x80", true},         // U+1F600
        {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF, the last
        {"\xed\x9f\xbf", true},             // U+D7FF, just below the surrogates
        {"\xe9", false},                    // Latin-1, not UTF-8
        {"\x80", false},                    // continuation without lead
        {"\xc0\xaf", false},                // overlong "/"
        {"\xc1\xbf", false},                // overlong
        {"\xe0\x9f\xbf", false},            // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", false},        // overlong four-byte form
        {"\xed\xa0\x80", false},            // surrogate U+D800
        {"\xed\xbf\xbf", false},            // surrogate U+DFFF
        {"\xf4\x90\x80\x80", false},        // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xe2\x82", false},                // cut short
        {"a\xf0\x9f\x98", false},           // cut short at the end
        {"\xc3(", false},                   // continuation missing
        {"\xe2\x28\xa1", false},
    };
    for (const auto &[bytes, valid] : cases) {
        EXPECT_EQ(isValidUtf8(bytes), valid) << terminalText(bytes);
    }
}

TEST(TerminalText, EscapesEveryByteOutsidePrintableAscii)
{
    EXPECT_EQ(terminalText("a b~!"), "a b~!");
    EXPECT_EQ(terminalText("\x1b[2J\r\n\t"s), "\\x1b[2J\\x0d\\x0a\\x09");
    EXPECT_EQ(terminalText("\0\x7f\x80\x9b\xff"s), "\\x00\\x7f\\x80\\x9b\\xff");
    EXPECT_EQ(terminalText("\\x41"), "\\\\x41"); // a literal backslash cannot pass for an escape
    EXPECT_EQ(terminalText("a=b"), "a=b");
    EXPECT_EQ(terminalText("a=b", {.escapeEquals = true}), "a\\x3db");

    std::string all;
    for (int byte = 0; byte < 256; byte++) {
        all += static_cast<char>(byte);
    }
    for (char c : terminalText(all)) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
    }
}
