// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "base64.h"
#include "byte_files.h"
#include "exit_codes.h"
#include "terminal_text.h"
#include "utf8.h"
#include "velkmsg.hpp"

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
        {"\xe2\x82\x28", false},           // bad third byte of three
        {"\xe2\x82\xc0", false},
        {"\xf0\x9f\x28\x80", false},       // bad third byte of four
        {"\xf0\x9f\x98\x28", false},       // bad fourth byte
        {"\xf0\x9f\x98\xc0", false},
        {"\xf0\x9f\x98\x80\xf0\x9f\x98", false}, // the second one cut short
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

TEST(TerminalText, KeepsWellFormedUtf8ButNoControlWhenAsked)
{
    const TerminalTextStyle utf8{.utf8 = true};
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"}, // C1 controls escaped, U+00A0 kept
        {"\xc3\x80\xc4\x81\xdf\x9f", "\xc3\x80\xc4\x81\xdf\x9f"}, // U+00C0, U+0101, U+07DF: no C1 control after any lead but C2
        {"\x1b\x7f\\", "\\x1b\\x7f\\\\"},
        {"\xe9t\xe2\x82\xed\xa0\x80", "\\xe9t\\xe2\\x82\\xed\\xa0\\x80"}, // every byte of a bad sequence
        {"\xf0\x9f\x98\x28", "\\xf0\\x9f\\x98("},
    };
    for (const auto &[bytes, shown] : cases) {
        EXPECT_EQ(terminalText(bytes, utf8), shown) << terminalText(bytes);
    }
}

// The C++ layer prints a failure's text for people as the tool shows bytes
// on a UTF-8 terminal.
TEST(TerminalText, IsWhatTheCppLayerPrintsForPeople)
{
    std::string every;
    for (int byte = 0; byte < 256; byte++) {
        every += static_cast<char>(byte);
    }
    const std::string cases[] = {
        every,
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\x85\xc2\xa0 \xdf\xbf",
        "\xe0\x9f\x80 \xe0\xa0\x80 \xed\x9f\xbf \xed\xa0\x80 \xf0\x8f\xbf\xbf \xf4\x8f\xbf\xbf \xf4\x90\x80\x80",
        "\xc0\xaf\xc1\xbf\xf5\x80\x80\x80\xe2\x82 \xf0\x9f\x98",
        "\\x41 \x1b[2J \x7f",
    };
    for (const std::string &bytes : cases) {
        std::ostringstream printed;
        velkmsg::detail::writePrintable(printed, bytes);
        EXPECT_EQ(printed.str(), terminalText(bytes, {.utf8 = true}));
    }
}

// A regular file is judged by its size before reading: exactly the limit is
// read, one byte more is refused with the limit's own code and reason.
TEST(ReadInput, ARegularFileOfExactlyTheLimitIsRead)
{
    std::string path = testing::TempDir() + "velkmsg-read-input-" + std::to_string(getpid());
    const InputLimit limit{10, exitOverLimit, "over the test's limit"};
    const InputLimit standard{.bytes = 10};
    for (size_t size : {0, 9, 10, 11}) {
        SCOPED_TRACE(size);
        std::string bytes(size, 'x');
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        if (size <= limit.bytes) {
            EXPECT_EQ(readInput(path, limit), bytes);
            continue;
        }
        try {
            readInput(path, limit);
            ADD_FAILURE() << "no refusal";
        } catch (const ToolError &error) {
            EXPECT_EQ(error.code(), exitOverLimit);
            EXPECT_EQ(std::string(error.what()), "over the test's limit");
        }
        try {
            readInput(path, standard);
            ADD_FAILURE() << "no refusal";
        } catch (const ToolError &error) {
            EXPECT_EQ(error.code(), exitDataError);
            EXPECT_EQ(std::string(error.what()), "\"" + path + "\" holds more than 10 bytes, the most a block can hold");
        }
    }
    unlink(path.c_str());
}

// Reading stops once one byte past the limit has come in: the writer here
// never closes its end, so reading on to the end would hang.
TEST(ReadInput, StopsOneBytePastTheLimit)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int savedInput = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    ASSERT_EQ(write(ends[1], "0123456789abcdef", 16), 16);
    try {
        readInput("-", {.bytes = 10});
        ADD_FAILURE() << "no refusal";
    } catch (const ToolError &error) {
        EXPECT_EQ(error.code(), exitDataError);
        EXPECT_NE(std::string(error.what()).find("holds more than 10 bytes"), std::string::npos) << error.what();
    }
    // Exactly the limit is fine.
    std::string rest(5, '\0');
    ASSERT_EQ(read(STDIN_FILENO, rest.data(), rest.size()), 5);
    ASSERT_EQ(write(ends[1], "0123456789", 10), 10);
    close(ends[1]);
    EXPECT_EQ(readInput("-", {.bytes = 10}), "0123456789");
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(ends[0]);
}
