// The C++ layer of velkmsg.hpp: ownership, text handling, fields, body and the codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "velkmsg.hpp"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

static_assert(!std::is_copy_constructible_v<velkmsg::Message>);
static_assert(std::is_nothrow_move_constructible_v<velkmsg::Message>);
static_assert(!std::is_copy_constructible_v<velkmsg::Encoded>);
static_assert(std::is_nothrow_move_assignable_v<velkmsg::Encoded>);
static_assert(std::ranges::forward_range<velkmsg::FieldRange>);

Pairs pairsOf(const velkmsg::Message &msg)
{
    Pairs out;
    for (velkmsg::Field f : msg.fields()) {
        out.emplace_back(f.name, f.value);
    }
    return out;
}

std::string textOf(std::span<const std::byte> bytes)
{
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::span<const std::byte> bytesOf(std::string_view s)
{
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(CppMessage, EveryKindOfTextArrivesWholeAndTerminated)
{
    const std::string longName(300, 'n'); // past the inline buffer of a view's copy
    const char buffer[] = "abcdef";
    velkmsg::Message msg;
    ASSERT_TRUE(msg);
    EXPECT_TRUE(msg.add("literal", "1"));
    EXPECT_TRUE(msg.add("string"s, "2"s));
    // A view into the middle of a longer text must stop at its own end.
    EXPECT_TRUE(msg.add(std::string_view(buffer, 3), std::string_view(buffer + 3, 2)));
    EXPECT_TRUE(msg.add(std::string_view(longName), std::string_view(longName).substr(1)));
    EXPECT_TRUE(msg.add(""sv, ""sv));
    EXPECT_EQ(pairsOf(msg), (Pairs{{"literal", "1"},
                                   {"string", "2"},
                                   {"abc", "de"},
                                   {longName, longName.substr(1)},
                                   {"", ""}}));
    EXPECT_EQ(msg.find(std::string_view(buffer, 3)), "de");
    EXPECT_EQ(msg.find(longName), longName.substr(1));
}

TEST(CppMessage, TextsHoldingAZeroByteAreRefusedNotCut)
{
    velkmsg::Message msg;
    ASSERT_TRUE(msg.add("a", "1"));
    const struct {
        std::string name, value;
    } cases[] = {{"a\0b"s, "2"}, {"c", "x\0y"s}, {"\0"s, "3"}, {"d", "\0"s}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        EXPECT_FALSE(msg.add(c.name, c.value));
        EXPECT_FALSE(msg.add(std::string_view(c.name), std::string_view(c.value)));
    }
    EXPECT_FALSE(msg.find("a\0b"sv));
    EXPECT_FALSE(msg.remove("a\0"sv)); // would otherwise remove "a"
    EXPECT_EQ(pairsOf(msg), (Pairs{{"a", "1"}}));
}

TEST(CppMessage, AddRemoveAndFindFollowTheCRules)
{
    velkmsg::Message msg;
    ASSERT_TRUE(msg.add("a", "1"));
    ASSERT_TRUE(msg.add("b", "2"));
    EXPECT_FALSE(msg.add("a", "other")); // a duplicate is refused
    EXPECT_EQ(msg.find("a"), "1");
    EXPECT_EQ(msg.find("A"), std::nullopt);
    EXPECT_TRUE(msg.remove("a"));
    EXPECT_TRUE(msg.remove("absent"));
    EXPECT_EQ(msg.find("a"), std::nullopt);
    ASSERT_TRUE(msg.add("a", "3")); // comes back last
    EXPECT_EQ(pairsOf(msg), (Pairs{{"b", "2"}, {"a", "3"}}));
    EXPECT_EQ(std::ranges::distance(msg.fields()), 2);
    auto it = std::ranges::find(msg.fields(), "a"sv, &velkmsg::Field::name);
    ASSERT_NE(it, msg.fields().end());
    EXPECT_EQ(it->value, "3");
}

TEST(CppMessage, BodyIsAbsentEmptyOrItsBytes)
{
    velkmsg::Message msg;
    EXPECT_EQ(msg.body(), std::nullopt);
    EXPECT_TRUE(msg.removeBody()); // nothing to remove is fine

    ASSERT_TRUE(msg.setBody({}));
    ASSERT_TRUE(msg.body());
    EXPECT_TRUE(msg.body()->empty()); // a body of zero bytes still exists

    EXPECT_FALSE(msg.setBody(bytesOf("new"))); // refused while a body exists
    EXPECT_TRUE(msg.removeBody());
    EXPECT_EQ(msg.body(), std::nullopt);

    const std::string bytes("a\0\r\nz", 5);
    ASSERT_TRUE(msg.setBody(bytesOf(bytes)));
    EXPECT_EQ(textOf(*msg.body()), bytes);
    EXPECT_NE(msg.body()->data(), reinterpret_cast<const std::byte *>(bytes.data())); // a copy
}

TEST(CppMessage, OwnershipMovesAndCrossesToC)
{
    velkmsg::Message a;
    ASSERT_TRUE(a.add("k", "v"));
    velkmsg::Message b = std::move(a);
    EXPECT_FALSE(a); // NOLINT(bugprone-use-after-move): moved-from holds no handle
    EXPECT_EQ(b.find("k"), "v");

    // Every operation on a message without handle fails quietly.
    EXPECT_FALSE(a.add("x", "y"));
    EXPECT_FALSE(a.remove("x"));
    EXPECT_FALSE(a.find("k"));
    EXPECT_EQ(a.fields().begin(), a.fields().end());
    EXPECT_FALSE(a.body());
    EXPECT_FALSE(a.setBody({}));
    EXPECT_FALSE(a.removeBody());
    EXPECT_FALSE(a.encode());

    a = std::move(b); // the old handle of `a` (none) and of `b` are both accounted for
    velkMsg *raw = a.release();
    EXPECT_FALSE(a);
    EXPECT_STREQ(velkMsgGetFieldValue(raw, "k"), "v");
    velkmsg::Message back = velkmsg::Message::adopt(raw);
    EXPECT_EQ(back.get(), raw);

    velkmsg::Encoded wire = back.encode();
    velkmsg::Encoded moved = std::move(wire);
    EXPECT_FALSE(wire); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(wire.bytes().empty());
    item *it = moved.release();
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(it->data), it->length), "k=v\r\n");
    itemKill(it);
}

TEST(CppCodec, EncodesTheWireForm)
{
    velkmsg::Message msg;
    ASSERT_TRUE(msg.add("a", "1 2"));
    ASSERT_TRUE(msg.add("b_c", "x&y"));
    ASSERT_TRUE(msg.setBody(bytesOf("BIN")));
    velkmsg::Encoded wire = msg.encode();
    ASSERT_TRUE(wire);
    EXPECT_EQ(textOf(wire.bytes()), "a=1%202&b_c=x%26y\r\nBIN");
    EXPECT_EQ(wire.bytes().size(), wire.get()->length);
}

TEST(CppCodec, DecodeGivesMessageOrCodeAndText)
{
    const struct {
        std::string_view input;
        int32_t code;
        std::string_view text;
        Pairs fields;
    } cases[] = {
        {"a=1%202&b_c=x%26y\r\nBIN", VELKMSG_OK, "", {{"a", "1 2"}, {"b_c", "x&y"}}},
        {"\r\n", VELKMSG_OK, "", {}},
        {"", VELKMSG_ERR_INPUT, "invalid message body", {}},
        {"a=1&&b=2", VELKMSG_ERR_MISSING_EQUALS, "missing '=' in name value pair", {}},
        {"a%2=1", VELKMSG_ERR_NAME, "Could not decode name", {}},
        {"a=%zz", VELKMSG_ERR_VALUE, "Could not decode value", {}},
        {"a=1&a=2", VELKMSG_ERR_ADD_FIELD, "Could not add field a", {}},
        {"=1", VELKMSG_ERR_EMPTY_NAME, "empty name", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        velkmsg::Decoded got = velkmsg::decode(bytesOf(c.input));
        EXPECT_EQ(bool(got), c.code == VELKMSG_OK);
        EXPECT_EQ(got.code(), c.code);
        EXPECT_EQ(got.text(), c.text);
        EXPECT_EQ(bool(got.message()), c.code == VELKMSG_OK);
        EXPECT_EQ(pairsOf(got.message()), c.fields);
    }
}

TEST(CppCodec, LongFailureTextIsCutToTheResultsCapacity)
{
    const std::string name(2000, 'n');
    velkmsg::Decoded got = velkmsg::decode(name + "=1&" + name + "=2");
    EXPECT_EQ(got.code(), VELKMSG_ERR_ADD_FIELD);
    EXPECT_EQ(got.text(), ("Could not add field " + name).substr(0, 1023));
}

TEST(CppCodec, RoundTripKeepsFieldsOrderAndBody)
{
    velkmsg::Message msg;
    const std::string all = [] {
        std::string s;
        for (int c = 1; c < 256; ++c) {
            s += static_cast<char>(c);
        }
        return s;
    }();
    ASSERT_TRUE(msg.add(all, all));
    ASSERT_TRUE(msg.add("z", ""));
    ASSERT_TRUE(msg.add("a", "="));
    ASSERT_TRUE(msg.setBody(bytesOf("\r\nbody\r\n")));
    velkmsg::Encoded wire = msg.encode();
    ASSERT_TRUE(wire);

    velkmsg::Decoded got = velkmsg::decode(wire.bytes());
    ASSERT_TRUE(got) << got.text();
    velkmsg::Message back = std::move(got.message());
    EXPECT_FALSE(got.message()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(pairsOf(back), pairsOf(msg));
    ASSERT_TRUE(back.body());
    EXPECT_EQ(textOf(*back.body()), "\r\nbody\r\n");
}

} // namespace
