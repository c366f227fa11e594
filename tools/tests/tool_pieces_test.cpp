// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>

#include "base64.h"
#include "byte_files.h"
#include "exit_codes.h"
#include "fault_location.h"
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

// The block's own failure, as the tool has it before looking for the pair.
std::pair<int32_t, std::string> failureOf(const std::string &block)
{
    auto copy = std::make_unique_for_overwrite<char[]>(block.size());
    std::copy(block.begin(), block.end(), copy.get());
    velkmsg::Decoded decoded = velkmsg::decode(std::string_view(copy.get(), block.size()));
    return {decoded.code(), std::string(decoded.text())};
}

TEST(FaultLocation, FindsTheFirstFailingPair)
{
    struct Row {
        std::string block;
        std::optional<std::pair<size_t, size_t>> where; // pair, offset
    };
    const std::string many = [] {
        std::string pairs;
        for (int pair = 0; pair < 600; pair++) {
            pairs += "f" + std::to_string(pair) + "=v&";
        }
        return pairs;
    }(); // 600 pairs and a closing "&": more than two groups
    const Row rows[] = {
        {"a=1&b=%zz\r\n", {{2, 4}}},
        {"a=%zz", {{1, 0}}},
        {"&a=1", {{1, 0}}},
        {"&", {{1, 0}}},
        {"a=1&&b=2", {{2, 4}}},
        {"a=1&b=2&&", {{3, 8}}},       // an empty last pair, then the closing "&"
        {"a=1&b=%zz&", {{2, 4}}},      // a closing "&" starts no pair
        {"a=1&b=2&a=3", {{3, 8}}},
        {"a=1&b=2&%61=3", {{3, 8}}},   // the same name, escaped
        {"a%00x=1&b=2&a=3", {{3, 12}}}, // a name ends at its zero byte
        {"a=1&a=1\r\n", {{2, 4}}},
        {std::string(1100, 'n') + "=1&b=2&" + std::string(1100, 'n') + "=2", {{3, 1107}}}, // the text cuts the name
        {"b=1&a%2=1", {{2, 4}}},
        {"a=1&b=2&c=3&d\r\nx&y=z", {{4, 12}}}, // the body is no part of it
        {"a=1&b=2&c=3&x=1&=1", {{5, 16}}},
        {"=&", {{1, 0}}},
        {many + "f0=w", {{601, many.size()}}},   // repeats a name from the first group
        {many + "f599=w", {{601, many.size()}}}, // and from the last
        {many + "&", {{601, many.size()}}},      // an empty pair after a group
        {many + "g=%z&f1=2", {{601, many.size()}}},
        {many.substr(0, many.size() - 1) + "\r\n&x", std::nullopt}, // valid
        {"", std::nullopt}, // an empty block lies in no pair
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.block.substr(0, 40));
        auto [code, text] = failureOf(row.block);
        ASSERT_EQ(code != 0, row.where.has_value() || row.block.empty());
        std::optional<FaultLocation> found = locateFault(row.block, code, text);
        ASSERT_EQ(found.has_value(), row.where.has_value());
        if (found) {
            EXPECT_EQ(found->pair, row.where->first);
            EXPECT_EQ(found->offset, row.where->second);
        }
    }
}

// A location is given only with the failure found at it: a code or text that
// the library does not give there (memory ran out for the whole block, say)
// gets none.
TEST(FaultLocation, GivesNoPairForAFailureFoundNowhere)
{
    const std::tuple<std::string, int32_t, std::string> rows[] = {
        {"a=1&b=2", 2, ""},                                  // memory: in no pair
        {"a=1&b=2&&&", 6, "Could not add field b"},          // not what pair 3 says
        {"a=1&b=2&&&", 3, "Could not add field b"},
        {"a=1&b=2&a=3", 6, "Could not add field b"},
        {"a=1&b=2&a=3", 3, "Could not add field a"},
        {"a=1&b=%zz", 4, "Could not decode value"},
        {"a=1&b=2", 6, "Could not add field a"},             // no repeat at all
    };
    for (const auto &[block, code, text] : rows) {
        SCOPED_TRACE(block + " " + text);
        EXPECT_EQ(locateFault(block, code, text), std::nullopt);
    }
}

// Every pair of a long header in turn holds the fault, each kind of it.
TEST(FaultLocation, EveryPositionOfALongHeader)
{
    constexpr size_t pairs = 600;
    for (const char *fault : {"=%g", "%g=v", "", "=v", "p7=v", "p299=v"}) {
        for (size_t bad = 0; bad < pairs; bad++) {
            std::string block;
            size_t offset = 0;
            for (size_t pair = 0; pair < pairs; pair++) {
                block += pair ? "&" : "";
                if (pair == bad) {
                    offset = block.size();
                    block += std::string_view(fault).starts_with("=%") ? "p" + std::to_string(pair) + fault : fault;
                } else {
                    block += "p" + std::to_string(pair) + "=v";
                }
            }
            if (fault[0] == 'p' && bad <= std::stoul(fault + 1)) {
                continue; // the name's later pair would be the repeat
            }
            auto [code, text] = failureOf(block);
            SCOPED_TRACE(std::string(fault) + " at " + std::to_string(bad));
            if (!*fault && bad == pairs - 1) {
                EXPECT_EQ(code, 0); // an empty last pair is a closing "&"
                continue;
            }
            std::optional<FaultLocation> found = locateFault(block, code, text);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->pair, bad + 1);
            EXPECT_EQ(found->offset, offset);
        }
    }
}

// A regular file is judged by its size before reading: exactly the limit is
// read, one byte more is refused with the limit's own code and reason.
TEST(ReadInput, ARegularFileOfExactlyTheLimitIsRead)
{
    std::string path = testing::TempDir() + "velkmsg-read-input-" + std::to_string(getpid());
    const InputLimit limit{10, exitOverLimit, "over the test's limit"};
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
            EXPECT_EQ(std::string(error.what()), "\"" + path + "\" holds more than 10 bytes, over the test's limit");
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
