// SPDX-License-Identifier: MIT
// The encoder's exact bytes.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>

#include "encoding_room.h"
#include "msg_helpers.h"

namespace {

std::string encode(const Fields &fields, const std::string *body = nullptr)
{
    MsgPtr msg(velkMsgNew());
    EXPECT_NE(msg, nullptr);
    for (const auto &[name, value] : fields) {
        EXPECT_EQ(velkMsgAddField(msg.get(), name.c_str(), value.c_str()), 0);
    }
    if (body) {
        item it = itemOver(*body);
        EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &it), 0);
    }
    ItemPtr out(velkMsgEncode(msg.get()));
    EXPECT_NE(out, nullptr);
    return bytesOf(out.get());
}

TEST(Encode, ExactBytes)
{
    const std::string bin = "BIN";
    const std::string awkward("\r\n\0\r\n\xff", 6);
    const std::string none;
    struct Case {
        const char *what;
        Fields fields;
        const std::string *body;
        std::string expected;
    } cases[] = {
        {"worked example", {{"a", "1 2"}, {"b_c", "x&y"}}, &bin, "a=1%202&b_c=x%26y\r\nBIN"},
        {"empty message", {}, nullptr, "\r\n"},
        {"empty value", {{"a", ""}}, nullptr, "a=\r\n"},
        {"empty name", {{"", "v"}}, nullptr, "=v\r\n"},
        {"zero-byte body adds nothing", {{"a", "1"}}, &none, "a=1\r\n"},
        {"body bytes unchanged", {}, &awkward, std::string("\r\n\r\n\0\r\n\xff", 8)},
        {"every separator escaped", {{"a=b&c", "%\r\n"}}, nullptr, "a%3Db%26c=%25%0D%0A\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.fields, c.body), c.expected);
    }
}

TEST(Encode, FollowsIndexOrderAfterRemoval)
{
    MsgPtr msg(velkMsgNew());
    ASSERT_EQ(velkMsgAddField(msg.get(), "a", "1"), 0);
    ASSERT_EQ(velkMsgAddField(msg.get(), "b", "2"), 0);
    ASSERT_EQ(velkMsgAddField(msg.get(), "a", nullptr), 0);
    ASSERT_EQ(velkMsgAddField(msg.get(), "a", "3"), 0);
    ItemPtr first(velkMsgEncode(msg.get()));
    ItemPtr second(velkMsgEncode(msg.get()));
    EXPECT_EQ(bytesOf(first.get()), "b=2&a=3\r\n");
    EXPECT_EQ(bytesOf(second.get()), bytesOf(first.get()));
}

TEST(Encode, LongOutputHasExactLength)
{
    Fields fields;
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        std::string name = "field" + std::to_string(i);
        std::string value(static_cast<size_t>(i), i % 2 ? 'v' : ' ');
        fields.emplace_back(name, value);
        std::string escapedValue;
        for (char c : value) {
            escapedValue += c == ' ' ? "%20" : "v";
        }
        expected += (i ? "&" : "") + name + "=" + escapedValue;
    }
    expected += "\r\n";
    ASSERT_GT(expected.size(), 512u * 4);
    EXPECT_EQ(encode(fields), expected);
}

// Fields of nothing but bytes that are always escaped, whose encoding (CR LF
// included) is exactly `length` bytes long, and that encoding.
std::pair<Fields, std::string> allEscaped(size_t length)
{
    // Each field adds 2 ("=", and "&" or for the first CR LF's second byte),
    // CR LF 1 more, and each byte 3: pick a field count that leaves a whole
    // number of bytes, then names of 1, 2, 3 ... dots and values of spaces.
    size_t count = 4;
    while ((length - 1 - 2 * count) % 3 != 0) {
        ++count;
    }
    size_t valueBytes = (length - 1 - 2 * count) / 3 - count * (count + 1) / 2;
    Fields fields;
    std::string expected;
    for (size_t i = 0; i < count; ++i) {
        const size_t valueLength = valueBytes / count + (i < valueBytes % count ? 1 : 0);
        fields.emplace_back(std::string(i + 1, '.'), std::string(valueLength, ' '));
        expected += i ? "&" : "";
        for (size_t k = 0; k <= i; ++k) {
            expected += "%2E";
        }
        expected += "=";
        for (size_t k = 0; k < valueLength; ++k) {
            expected += "%20";
        }
    }
    expected += "\r\n";
    return {fields, expected};
}

TEST(Encode, AllEscapedHeadersFillTheirRoomExactly)
{
    // A header of escaped bytes alone takes the most room its fields' lengths
    // allow; just past a whole number of 512-byte blocks, room counted a byte
    // short is written past. 2048 and 2049 stand on either side of where the
    // encoder stops reserving the most and measures the header instead.
    for (size_t length : {513u, 514u, 1025u, 1537u, 1538u, 2048u, 2049u, 2050u, 2561u}) {
        SCOPED_TRACE("encoding of " + std::to_string(length) + " bytes");
        const auto [fields, expected] = allEscaped(length);
        ASSERT_EQ(expected.size(), length);
        EXPECT_EQ(encode(fields), expected);
    }
}

TEST(Encode, OnePassRoomOnlyWhereTheLongestHeaderAndTheBodyFitAnItem)
{
    // The room rule at the edges of 2 KiB of header and of an item's 4 GiB;
    // 0: the exact length is counted instead, and that may still fit.
    const struct {
        uint64_t worstHeader, body, room;
    } cases[] = {
        {2, 0, 2},
        {worstCaseHeaderMost, 0, worstCaseHeaderMost},
        {worstCaseHeaderMost + 1, 0, 0},
        {100, maxEncoded - 100, maxEncoded},
        {101, maxEncoded - 100, 0}, // the exact header may be short enough
        {2, maxEncoded, 0},
        {worstCaseHeaderMost, uint64_t{1} << 40, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(onePassRoom(c.worstHeader, c.body), c.room) << c.worstHeader << " + " << c.body;
    }
    static_assert(maxEncoded == UINT32_MAX);
}

TEST(Encode, NullMessage)
{
    EXPECT_EQ(velkMsgEncode(nullptr), nullptr);
}

TEST(Encode, FollowsTheCallersLocaleAtEachCall)
{
    // The encoder reads the locale's letters once per call: a change between
    // two calls shows in the second.
    if (!useLatin1Locale()) {
        GTEST_SKIP() << "no Latin-1 locale installed";
    }
    // A long value too, which goes by 16-byte blocks: a Latin-1 letter among
    // ASCII letters still follows the table, not the blocks' ASCII rule.
    std::string longValue;
    std::string longLatin1;
    std::string longC;
    for (int i = 0; i < 12; ++i) {
        longValue += "caf\xe9_au_lait ";
        longLatin1 += "caf\xe9_au_lait%20";
        longC += "caf%E9_au_lait%20";
    }
    const Fields fields{{"caf\xe9", "\xe9t\xe9 -"}, {"long", longValue}};
    EXPECT_EQ(encode(fields), "caf\xe9=\xe9t\xe9%20%2D&long=" + longLatin1 + "\r\n");
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(encode(fields), "caf%E9=%E9t%E9%20%2D&long=" + longC + "\r\n");
}

} // namespace
