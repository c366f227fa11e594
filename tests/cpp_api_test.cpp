// SPDX-License-Identifier: MIT
// The C++ layer of velkmsg.hpp: ownership, text handling, fields, body and the codec.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "velkmsg.hpp"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using velkmsg::AddStatus;
using Pairs = std::vector<std::pair<std::string, std::string>>;

static_assert(!std::is_copy_constructible_v<velkmsg::Message>);
static_assert(std::is_nothrow_move_constructible_v<velkmsg::Message>);
static_assert(!std::is_copy_constructible_v<velkmsg::Encoded>);
static_assert(std::is_nothrow_move_assignable_v<velkmsg::Encoded>);
static_assert(std::is_nothrow_move_constructible_v<velkmsg::Decoded>);
static_assert(!std::is_copy_assignable_v<velkmsg::Message> && std::is_nothrow_move_assignable_v<velkmsg::Message>);
static_assert(sizeof(velkmsg::Message) == sizeof(void *) && sizeof(velkmsg::Encoded) == sizeof(void *));

// The field range works with std::ranges and the classic algorithms alike.
static_assert(std::ranges::random_access_range<velkmsg::FieldRange>);
static_assert(std::ranges::common_range<velkmsg::FieldRange>);
static_assert(std::ranges::sized_range<velkmsg::FieldRange>);
static_assert(std::ranges::view<velkmsg::FieldRange>);
static_assert(std::ranges::borrowed_range<velkmsg::FieldRange>);
static_assert(std::is_same_v<std::iterator_traits<velkmsg::FieldRange::iterator>::iterator_category,
                             std::input_iterator_tag>);

// A decode result is a few words, not a buffer.
static_assert(sizeof(velkmsg::Decoded) <= 3 * sizeof(void *));
static_assert(velkmsg::overLimit == VELKMSG_ERR_LIMIT);

// Nothing that borrows can be had from a temporary; what owns can.
template <class T>
concept fieldsOfTemporary = requires { std::declval<T>().fields(); };
template <class T>
concept findOnTemporary = requires { std::declval<T>().find("a"); };
template <class T>
concept bodyOfTemporary = requires { std::declval<T>().body(); };
template <class T>
concept handleOfTemporary = requires { std::declval<T>().get(); };
template <class T>
concept bytesOfTemporary = requires { std::declval<T>().bytes(); };
template <class T>
concept stringViewOfTemporary = requires { std::declval<T>().as_string_view(); };
template <class T>
concept textOfTemporary = requires { std::declval<T>().text(); };
template <class T>
concept arrowOnTemporary = requires { std::declval<T>().operator->(); };
static_assert(fieldsOfTemporary<velkmsg::Message &> && !fieldsOfTemporary<velkmsg::Message> &&
              !fieldsOfTemporary<const velkmsg::Message>);
static_assert(findOnTemporary<velkmsg::Message &> && !findOnTemporary<velkmsg::Message>);
static_assert(bodyOfTemporary<velkmsg::Message &> && !bodyOfTemporary<velkmsg::Message>);
static_assert(handleOfTemporary<velkmsg::Message &> && !handleOfTemporary<velkmsg::Message>);
static_assert(bytesOfTemporary<velkmsg::Encoded &> && !bytesOfTemporary<velkmsg::Encoded>);
static_assert(stringViewOfTemporary<velkmsg::Encoded &> && !stringViewOfTemporary<velkmsg::Encoded>);
static_assert(textOfTemporary<velkmsg::Decoded &> && !textOfTemporary<velkmsg::Decoded>);
static_assert(arrowOnTemporary<velkmsg::Decoded &> && !arrowOnTemporary<velkmsg::Decoded> &&
              !arrowOnTemporary<const velkmsg::Decoded>);
static_assert(std::is_same_v<decltype(*std::declval<velkmsg::Decoded>()), velkmsg::Message>);
static_assert(std::is_same_v<decltype(std::declval<velkmsg::Decoded>().value()), velkmsg::Message>);
static_assert(std::is_same_v<decltype(std::declval<velkmsg::Decoded>().message()), velkmsg::Message>);
static_assert(std::is_same_v<decltype(*std::declval<velkmsg::Decoded &>()), velkmsg::Message &>);
static_assert(std::is_constructible_v<std::string, velkmsg::Encoded>);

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

velkmsg::Message messageOf(const Pairs &fields)
{
    velkmsg::Message msg;
    for (const auto &[name, value] : fields) {
        EXPECT_TRUE(msg.add(name, value)) << name;
    }
    return msg;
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

// A view is copied into a 128-byte buffer when it fits with its terminator,
// else onto the heap. Views of 127, 128 and 129 bytes, cut from a longer text
// so that the byte past each is not a zero, arrive whole and unchanged.
TEST(CppMessage, ViewsAroundTheInlineBufferArriveWhole)
{
    std::string source;
    for (int i = 0; i < 400; ++i) {
        source += static_cast<char>('a' + i % 26);
    }
    for (std::size_t size : {126u, 127u, 128u, 129u, 130u}) {
        SCOPED_TRACE(size);
        const std::string_view name = std::string_view(source).substr(0, size);
        const std::string_view value = std::string_view(source).substr(size, size);
        velkmsg::Message msg;
        ASSERT_TRUE(msg.add(name, value));
        EXPECT_EQ(pairsOf(msg), (Pairs{{std::string(name), std::string(value)}}));
        EXPECT_EQ(msg.find(name), value);
        EXPECT_TRUE(msg.contains(name));
        EXPECT_EQ(msg.set(name, value.substr(1)), AddStatus::added);
        EXPECT_EQ(msg.find(name), value.substr(1));
        EXPECT_TRUE(msg.remove(name));
        EXPECT_FALSE(msg.contains(name));
    }
}

// The copy of a view must stay inside the Text that holds it: bytes placed
// right after one are untouched, whatever the view's size around the buffer.
TEST(CppMessage, ViewCopyStaysInsideItsText)
{
    const std::string source(300, 'x');
    for (std::size_t size = 120; size <= 136; ++size) {
        SCOPED_TRACE(size);
        struct Guarded {
            alignas(velkmsg::detail::Text) unsigned char text[sizeof(velkmsg::detail::Text)];
            unsigned char canary[32];
        } guarded;
        std::fill(std::begin(guarded.canary), std::end(guarded.canary), 0xA5);
        auto *text = new (guarded.text) velkmsg::detail::Text(std::string_view(source).substr(0, size));
        ASSERT_TRUE(text->valid());
        EXPECT_EQ(std::string_view(text->c_str()), std::string_view(source).substr(0, size));
        text->~Text();
        EXPECT_TRUE(std::all_of(std::begin(guarded.canary), std::end(guarded.canary),
                                [](unsigned char c) { return c == 0xA5; }))
            << "a view of " << size << " bytes wrote past its Text";
    }
}

TEST(CppMessage, AddTellsWhyItRefused)
{
    velkmsg::Message msg;
    ASSERT_EQ(msg.add("a", "1"), AddStatus::added);
    const char *null = nullptr;
    const struct {
        velkmsg::AddResult result;
        AddStatus expected;
    } cases[] = {
        {msg.add("a", "other"), AddStatus::duplicate},
        {msg.add("a\0b"s, "2"), AddStatus::zeroByte},
        {msg.add("c", "x\0y"s), AddStatus::zeroByte},
        {msg.add("\0"sv, "3"), AddStatus::zeroByte},
        {msg.add("d", "\0"sv), AddStatus::zeroByte},
        {msg.add("a\0"sv, "4"), AddStatus::zeroByte}, // would otherwise be a duplicate
        {msg.add(null, "5"), AddStatus::nullText},
        {msg.add(nullptr, "5"), AddStatus::nullText},
        // A null value would remove the field in the C layer.
        {msg.add("a", null), AddStatus::nullText},
        {msg.set("a", null), AddStatus::nullText},
        {msg.set("a", "x\0"s), AddStatus::zeroByte},
        {msg.set("a\0"s, "x"), AddStatus::zeroByte},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.expected));
        EXPECT_EQ(c.result, c.expected);
        EXPECT_FALSE(c.result);
    }
    EXPECT_EQ(pairsOf(msg), (Pairs{{"a", "1"}}));

    velkmsg::Message none(nullptr);
    EXPECT_EQ(none.add("a", "1"), AddStatus::noMessage);
    EXPECT_EQ(none.set("a", "1"), AddStatus::noMessage);
    EXPECT_EQ(none.add("a\0"s, "1"), AddStatus::noMessage); // the handle is checked first
}

// The result is an enum in a switch and a bool in an if.
int kindOf(velkmsg::AddResult result)
{
    switch (result) {
    case AddStatus::added:
        return 0;
    case AddStatus::duplicate:
        return 1;
    case AddStatus::zeroByte:
    case AddStatus::nullText:
        return 2;
    case AddStatus::noMessage:
    case AddStatus::outOfMemory:
    case AddStatus::removed:
        return 3;
    }
    return -1;
}

TEST(CppMessage, AddResultSwitchesAndTests)
{
    velkmsg::Message msg;
    EXPECT_EQ(kindOf(msg.add("a", "1")), 0);
    EXPECT_EQ(kindOf(msg.add("a", "1")), 1);
    EXPECT_EQ(kindOf(msg.add("b\0"sv, "1")), 2);
    if (velkmsg::AddResult r = msg.add("c", "1"); !r) {
        ADD_FAILURE() << "a fresh name was refused";
    }
    EXPECT_EQ(msg.add("c", "1").status(), AddStatus::duplicate);
}

TEST(CppMessage, AddRemoveAndFindFollowTheCRules)
{
    velkmsg::Message msg;
    ASSERT_TRUE(msg.add("a", "1"));
    ASSERT_TRUE(msg.add("b", "2"));
    EXPECT_EQ(msg.find("a"), "1");
    EXPECT_EQ(msg.find("A"), std::nullopt);
    EXPECT_TRUE(msg.contains("a"));
    EXPECT_FALSE(msg.contains("A"));
    EXPECT_TRUE(msg.remove("a"));
    EXPECT_FALSE(msg.remove("absent")); // nothing to remove
    EXPECT_FALSE(msg.remove("a"));      // no longer there
    EXPECT_FALSE(msg.remove("a\0"sv)); // not a name a field can have
    EXPECT_EQ(msg.find("a"), std::nullopt);
    ASSERT_TRUE(msg.add("a", "3")); // comes back last
    EXPECT_EQ(pairsOf(msg), (Pairs{{"b", "2"}, {"a", "3"}}));
    EXPECT_FALSE(msg.find("a\0b"sv));
    EXPECT_FALSE(msg.contains("a\0"sv));
}

// set keeps a present field's place and appends an absent one; replace is
// set by its old name.
TEST(CppMessage, SetKeepsThePlaceOfAPresentField)
{
    velkmsg::Message msg = messageOf({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    EXPECT_EQ(msg.set("a", "one"), AddStatus::added);
    EXPECT_EQ(pairsOf(msg), (Pairs{{"a", "one"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_EQ(msg.set("d", "4"), AddStatus::added);
    EXPECT_EQ(msg.set("c", "3"), AddStatus::added);
    EXPECT_EQ(msg.set("b", std::string(200, 'v')), AddStatus::added);
    EXPECT_EQ(msg.set("", "empty"), AddStatus::added); // the empty name, as add takes it
    EXPECT_EQ(pairsOf(msg), (Pairs{{"a", "one"}, {"b", std::string(200, 'v')}, {"c", "3"}, {"d", "4"}, {"", "empty"}}));
    EXPECT_EQ(msg.size(), 5u);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(msg.replace("a", "1"), AddStatus::added);
#pragma GCC diagnostic pop
    EXPECT_EQ(pairsOf(msg).front(), (std::pair<std::string, std::string>{"a", "1"}));
}

// The new name and value may point into the very field being set, whose old
// value goes: whatever they borrow is read before it does. Long texts live
// in blocks of their own.
TEST(CppMessage, SetTakesItsTextsFromTheFieldItSets)
{
    for (const std::size_t size : {std::size_t{5}, std::size_t{300}, std::size_t{5000}}) {
        SCOPED_TRACE(size);
        const std::string name(size, 'n');
        const std::string value(size, 'v');
        enum class From { valuePointer, middleOfValue, valueView, namePointer, both };
        for (const From from : {From::valuePointer, From::middleOfValue, From::valueView, From::namePointer,
                                From::both}) {
            SCOPED_TRACE(static_cast<int>(from));
            velkmsg::Message msg = messageOf({{"a", "1"}, {name, value}, {"c", "3"}});
            const char *fieldName = nullptr;
            const char *fieldValue = nullptr;
            ASSERT_EQ(velkMsgGetField(msg.get(), 1, &fieldName, &fieldValue), 0);
            velkmsg::AddResult result = AddStatus::noMessage;
            std::string expected = value;
            switch (from) {
            case From::valuePointer:
                result = msg.set(name, fieldValue);
                break;
            case From::middleOfValue:
                result = msg.set(name, fieldValue + 1);
                expected = value.substr(1);
                break;
            case From::valueView:
                result = msg.set(name, *msg.find(name));
                break;
            case From::namePointer:
                result = msg.set(fieldName, "new");
                expected = "new";
                break;
            case From::both:
                result = msg.set(fieldName, fieldValue);
                break;
            }
            EXPECT_EQ(result, AddStatus::added);
            EXPECT_EQ(pairsOf(msg), (Pairs{{"a", "1"}, {name, expected}, {"c", "3"}}));
        }
    }
}

TEST(CppMessage, SizeAndEmptyCountTheFields)
{
    velkmsg::Message msg;
    EXPECT_TRUE(msg.empty());
    EXPECT_EQ(msg.size(), 0u);
    // Every count up to past two powers of two, and a large one.
    for (int i = 1; i <= 1100; ++i) {
        ASSERT_TRUE(msg.add(std::to_string(i), "v"));
        if (i <= 70 || i == 1024 || i == 1025 || i == 1100) {
            ASSERT_EQ(msg.size(), static_cast<std::size_t>(i));
            ASSERT_EQ(msg.fields().size(), static_cast<std::size_t>(i));
        }
    }
    EXPECT_FALSE(msg.empty());
    ASSERT_TRUE(msg.remove("1"));
    EXPECT_EQ(msg.size(), 1099u);
    EXPECT_EQ(velkmsg::Message(nullptr).size(), 0u);
    EXPECT_TRUE(velkmsg::Message(nullptr).empty());
}

TEST(CppMessage, FieldRangeWorksWithTheAlgorithms)
{
    const velkmsg::Message msg = messageOf({{"a", "1"}, {"bb", "22"}, {"c", "3"}, {"dd", "44"}});
    const velkmsg::FieldRange fields = msg.fields();

    auto classic = std::find_if(fields.begin(), fields.end(),
                                [](velkmsg::Field f) { return f.value == "22"; });
    ASSERT_NE(classic, fields.end());
    EXPECT_EQ(classic->name, "bb");

    auto ranged = std::ranges::find(fields, "c"sv, &velkmsg::Field::name);
    ASSERT_NE(ranged, fields.end());
    EXPECT_EQ(ranged->value, "3");
    EXPECT_EQ(ranged - fields.begin(), 2);
    EXPECT_EQ(std::ranges::find(fields, "zz"sv, &velkmsg::Field::name), fields.end());

    // Random access: from either end, by index and by distance.
    EXPECT_EQ(fields.end() - fields.begin(), 4);
    EXPECT_EQ(std::ranges::distance(fields), 4);
    EXPECT_EQ(fields.begin()[3], (velkmsg::Field{"dd", "44"}));
    EXPECT_EQ(*std::ranges::prev(fields.end()), (velkmsg::Field{"dd", "44"}));
    EXPECT_EQ((*(fields.end() - 3)).name, "bb");
    EXPECT_LT(fields.begin(), fields.end());
    std::vector<std::string> backwards;
    for (auto it = fields.end(); it != fields.begin();) {
        backwards.emplace_back((*--it).name);
    }
    EXPECT_EQ(backwards, (std::vector<std::string>{"dd", "c", "bb", "a"}));
    EXPECT_EQ(std::ranges::count_if(fields, [](velkmsg::Field f) { return f.name.size() == 2; }), 2);

// clang before 16 cannot compile libstdc++'s views at all.
#if !(defined(__clang__) && __clang_major__ < 16 && defined(__GLIBCXX__))
    std::vector<std::string> longNames;
    for (velkmsg::Field f : msg.fields() | std::views::filter([](velkmsg::Field f) { return f.name.size() == 2; })) {
        longNames.emplace_back(f.name);
    }
    EXPECT_EQ(longNames, (std::vector<std::string>{"bb", "dd"}));
#endif

    // A range of a message without handle is empty.
    const velkmsg::Message none(nullptr);
    EXPECT_EQ(none.fields().begin(), none.fields().end());
    EXPECT_TRUE(none.fields().empty());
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
    ASSERT_TRUE(msg.setBody(bytes));
    EXPECT_EQ(textOf(*msg.body()), bytes);
    EXPECT_NE(msg.body()->data(), reinterpret_cast<const std::byte *>(bytes.data())); // a copy
}

// decode and setBody take bytes in any container of any byte type; a string
// literal is its bytes without its terminator.
TEST(CppCodec, BytesInAnyForm)
{
    const std::string wire = "a=1\r\nB";
    const std::vector<std::uint8_t> u8(wire.begin(), wire.end());
    const std::vector<std::int8_t> s8(wire.begin(), wire.end());
    std::vector<std::byte> bytes;
    for (char c : wire) {
        bytes.push_back(static_cast<std::byte>(c));
    }
    const std::array<char, 6> array{'a', '=', '1', '\r', '\n', 'B'};
    const unsigned char raw[] = {'a', '=', '1', '\r', '\n', 'B'}; // a byte array keeps every byte
    static constexpr char constantArray[] = "a=1\r\nB";
    char received[16] = "a=1\r\nB";
    const std::u8string utf8 = u8"a=1\r\nB";

    const velkmsg::Decoded results[] = {
        velkmsg::decode(wire),
        velkmsg::decode(std::string_view(wire)),
        velkmsg::decode("a=1\r\nB"),
        velkmsg::decode(constantArray),
        velkmsg::decode(std::span(received, 6)),
        velkmsg::decode(std::string_view(received)),
        velkmsg::decode(u8),
        velkmsg::decode(s8),
        velkmsg::decode(bytes),
        velkmsg::decode(std::span(bytes)),
        velkmsg::decode(array),
        velkmsg::decode(raw),
        velkmsg::decode(std::span<const unsigned char>(u8)),
        velkmsg::decode(utf8),
    };
    for (const velkmsg::Decoded &got : results) {
        SCOPED_TRACE(&got - results);
        ASSERT_TRUE(got) << got.text();
        EXPECT_EQ(pairsOf(*got), (Pairs{{"a", "1"}}));
        ASSERT_TRUE(got->body());
        EXPECT_EQ(textOf(*got->body()), "B");
    }

    const std::string zeroInside("x\0y", 3);
    const struct {
        velkmsg::detail::ByteView in;
        std::string body;
    } bodies[] = {{"BIN", "BIN"}, {zeroInside, zeroInside}, {u8, wire}, {raw, wire},
                  {bytes, wire},  {array, wire},            {{}, ""}};
    for (const auto &b : bodies) {
        SCOPED_TRACE(b.body);
        velkmsg::Message msg;
        ASSERT_TRUE(msg.setBody(b.in));
        EXPECT_EQ(textOf(*msg.body()), b.body);
    }
}

// A char buffer holds bytes, zeros among them: what a span of it names
// decodes whole. A literal or constant array is all its bytes but a closing
// terminator. Nothing is read past an array (stack arrays without a zero
// byte show it under AddressSanitizer).
TEST(CppCodec, CharArraysAreTheirBytes)
{
    char received[16];
    const std::string_view wire("a=1\r\nB\0C\r\nDEF", 13);
    std::memcpy(received, wire.data(), wire.size());
    std::memset(received + wire.size(), 'x', sizeof received - wire.size());
    static constexpr char literalZero[] = "a=1\r\nB\0C";
    static constexpr char noZero[] = {'a', '=', '1', '\r', '\n', 'B', 'C'};
    const struct {
        velkmsg::Decoded got;
        std::string_view body;
    } cases[] = {
        {velkmsg::decode(std::span(received, wire.size())), "B\0C\r\nDEF"sv},
        {velkmsg::decode(std::span(received)), "B\0C\r\nDEFxxx"sv},
        {velkmsg::decode("a=1\r\nB\0C"), "B\0C"sv},
        {velkmsg::decode(literalZero), "B\0C"sv},
        {velkmsg::decode(noZero), "BC"sv},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(&c - cases);
        ASSERT_TRUE(c.got) << c.got;
        EXPECT_EQ(pairsOf(*c.got), (Pairs{{"a", "1"}}));
        EXPECT_EQ(textOf(*c.got->body()), c.body);
    }
    velkmsg::Message msg;
    ASSERT_TRUE(msg.setBody(noZero));
    EXPECT_EQ(textOf(*msg.body()), "a=1\r\nBC");

    // As a name or value a char array is text: up to its first zero, or the
    // whole array when it holds none.
    char name[4] = {'n', 'a', 'm', 'e'};
    char value[8] = "v";
    velkmsg::Message texts;
    ASSERT_TRUE(texts.add(name, value));
    EXPECT_EQ(texts.find(name), "v");
    EXPECT_EQ(texts.set(name, name), AddStatus::added);
    EXPECT_EQ(pairsOf(texts), (Pairs{{"name", "name"}}));
}

TEST(CppCodec, EncodesTheWireForm)
{
    velkmsg::Message msg = messageOf({{"a", "1 2"}, {"b_c", "x&y"}});
    ASSERT_TRUE(msg.setBody("BIN"));
    velkmsg::Encoded wire = msg.encode();
    ASSERT_TRUE(wire);
    EXPECT_EQ(textOf(wire.bytes()), "a=1%202&b_c=x%26y\r\nBIN");
    EXPECT_EQ(wire.as_string_view(), "a=1%202&b_c=x%26y\r\nBIN");
    EXPECT_EQ(static_cast<std::string>(wire), "a=1%202&b_c=x%26y\r\nBIN");
    EXPECT_EQ(wire.size(), wire.get()->length);
    EXPECT_EQ(static_cast<const void *>(wire.as_string_view().data()), wire.get()->data);

    const velkmsg::Encoded none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(none.as_string_view().empty());
    EXPECT_EQ(std::string(none), "");
}

TEST(CppMessage, OwnershipMovesAndCrossesToC)
{
    velkmsg::Message a;
    ASSERT_TRUE(a.add("k", "v"));
    velkmsg::Message b = std::move(a);
    EXPECT_FALSE(a); // NOLINT(bugprone-use-after-move): moved-from holds no handle
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b.find("k"), "v");

    // Every operation on a message without handle fails quietly.
    EXPECT_EQ(a.add("x", "y"), AddStatus::noMessage);
    EXPECT_FALSE(a.remove("x"));
    EXPECT_FALSE(a.find("k"));
    EXPECT_FALSE(a.contains("k"));
    EXPECT_EQ(a.fields().begin(), a.fields().end());
    EXPECT_FALSE(a.body());
    EXPECT_FALSE(a.setBody({}));
    EXPECT_FALSE(a.removeBody());
    EXPECT_FALSE(a.encode());
    EXPECT_FALSE(a.clone());

    a = std::move(b); // the old handle of `a` (none) and of `b` are both accounted for
    velkMsg *raw = a.release();
    EXPECT_FALSE(a);
    EXPECT_STREQ(velkMsgGetFieldValue(raw, "k"), "v");
    velkmsg::Message back(raw);
    EXPECT_EQ(back.get(), raw);
    back.reset(velkMsgNew());
    EXPECT_TRUE(back.empty());
    velkmsg::Message adopted = velkmsg::Message::adopt(back.release());
    EXPECT_TRUE(adopted);
    adopted.reset();
    EXPECT_FALSE(adopted);

    velkmsg::Message source = messageOf({{"k", "v"}});
    velkmsg::Encoded wire = source.encode();
    velkmsg::Encoded moved = std::move(wire);
    EXPECT_FALSE(wire); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(wire.bytes().empty());
    item *it = moved.release();
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(it->data), it->length), "k=v\r\n");
    moved.reset(it);
    EXPECT_EQ(moved.as_string_view(), "k=v\r\n");
}

TEST(CppMessage, CloneIsADeepCopyAndEqualityComparesEverything)
{
    velkmsg::Message msg = messageOf({{"a", "1"}, {"", ""}, {"b", "x y"}});
    ASSERT_TRUE(msg.setBody("body"));
    velkmsg::Message copy = msg.clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), msg.get());
    EXPECT_EQ(copy, msg);
    EXPECT_NE(copy.find("a")->data(), msg.find("a")->data()); // its own strings

    ASSERT_TRUE(copy.remove("b"));
    EXPECT_NE(copy, msg); // fewer fields
    EXPECT_NE(msg, copy);
    ASSERT_TRUE(copy.add("b", "x y"));
    EXPECT_EQ(copy, msg);
    ASSERT_TRUE(copy.remove("a"));
    ASSERT_TRUE(copy.add("a", "1"));
    EXPECT_NE(copy, msg); // same fields, another order

    const struct {
        Pairs a, b;
        bool equal;
    } cases[] = {
        {{}, {}, true},
        {{{"a", "1"}}, {{"a", "2"}}, false},
        {{{"a", "1"}}, {{"b", "1"}}, false},
        {{{"a", "1"}}, {{"a", "1"}, {"", ""}}, false}, // an empty field is still a field
        {{{"", ""}}, {}, false},
        {{{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a.size() * 10 + c.b.size());
        EXPECT_EQ(messageOf(c.a) == messageOf(c.b), c.equal);
        EXPECT_EQ(messageOf(c.b) == messageOf(c.a), c.equal);
    }

    velkmsg::Message empty;
    velkmsg::Message emptyBody;
    ASSERT_TRUE(emptyBody.setBody({}));
    EXPECT_EQ(empty, emptyBody); // both encode to CR LF alone
    EXPECT_EQ(emptyBody, empty);
    EXPECT_EQ(velkmsg::decode(emptyBody.encode()).value(), emptyBody);
    velkmsg::Message otherBody;
    ASSERT_TRUE(otherBody.setBody("x"));
    EXPECT_NE(emptyBody, otherBody);
    EXPECT_NE(otherBody, empty);
    // Bodies of one size compare by their bytes.
    velkmsg::Message ab;
    velkmsg::Message cd;
    ASSERT_TRUE(ab.setBody("ab"));
    ASSERT_TRUE(cd.setBody("cd"));
    EXPECT_NE(ab, cd);
    EXPECT_EQ(ab, ab.clone());
    EXPECT_EQ(emptyBody.clone(), emptyBody);
    EXPECT_EQ(velkmsg::Message(nullptr), velkmsg::Message(nullptr));
    EXPECT_NE(velkmsg::Message(nullptr), empty);
    EXPECT_EQ(msg, msg);

    EXPECT_EQ((velkmsg::Field{"a", "1"}), (velkmsg::Field{"a", "1"}));
    EXPECT_NE((velkmsg::Field{"a", "1"}), (velkmsg::Field{"a", "2"}));
}

TEST(CppCodec, DecodeGivesMessageOrCodeAndText)
{
    const struct {
        std::string_view input;
        int32_t code;
        std::string_view text;
        std::uint32_t pair, offset;
        Pairs fields;
    } cases[] = {
        {"a=1%202&b_c=x%26y\r\nBIN", VELKMSG_OK, "", 0, 0, {{"a", "1 2"}, {"b_c", "x&y"}}},
        {"\r\n", VELKMSG_OK, "", 0, 0, {}},
        {"", VELKMSG_ERR_INPUT, "invalid message body", 0, 0, {}},
        {"a=1&&b=2", VELKMSG_ERR_MISSING_EQUALS, "missing '=' in name value pair", 2, 4, {}},
        {"a%2=1", VELKMSG_ERR_NAME, "Could not decode name", 1, 0, {}},
        {"a=1&bc=%zz", VELKMSG_ERR_VALUE, "Could not decode value", 2, 4, {}},
        {"a=1&bb=2&a=2&c=%zz", VELKMSG_ERR_ADD_FIELD, "Could not add field a", 3, 9, {}},
        {"x=1\r&=1\r\n", VELKMSG_ERR_EMPTY_NAME, "empty name", 2, 5, {}}, // a lone CR is header
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const std::vector<char> exact(c.input.begin(), c.input.end()); // nothing past the block
        velkmsg::Decoded got = velkmsg::decode(exact);
        EXPECT_EQ(bool(got), c.code == VELKMSG_OK);
        EXPECT_EQ(got.has_value(), c.code == VELKMSG_OK);
        EXPECT_EQ(got.code(), c.code);
        EXPECT_EQ(got.text(), c.text);
        EXPECT_EQ(std::string_view(got.what()), c.text);
        EXPECT_EQ(got.pair(), c.pair);
        EXPECT_EQ(got.offset(), c.offset);
        EXPECT_EQ(bool(*got), c.code == VELKMSG_OK);
        EXPECT_EQ(pairsOf(got.value()), c.fields);
        EXPECT_EQ(got->size(), c.fields.size());
    }
}

// A result prints its failure, an Encoded decodes directly, and an
// AddStatus has a name.
TEST(CppCodec, ResultsPrintAndEncodedDecodes)
{
    const velkmsg::Message msg = messageOf({{"a", "1 2"}});
    const velkmsg::Encoded wire = msg.encode();
    velkmsg::Decoded back = velkmsg::decode(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, msg);
    EXPECT_EQ(velkmsg::decode(msg.encode()).value(), msg);
    EXPECT_EQ(velkmsg::decode(wire, velkmsg::DecodeLimits{.maxFields = 0}).code(), velkmsg::overLimit);

    // Printed for people: the place, then the text with every control byte
    // and every byte of no UTF-8 character escaped; text() stays exact.
    const struct {
        velkmsg::Decoded got;
        std::string_view text;
        std::string_view printed;
    } cases[] = {
        {velkmsg::decode("a=1&a=2"), "Could not add field a", "pair 2 at byte 4: Could not add field a"},
        {velkmsg::decode(""), "invalid message body", "invalid message body"},
        {velkmsg::decode("a=1"), "", "ok"},
        {velkmsg::decode("a=1&a=2", {.maxBytes = 6}), "message over decode limit", "message over decode limit"},
        {velkmsg::decode("%1B%5D0%3Bx%07%5C=1&%1B%5D0%3Bx%07%5C=2"), "Could not add field \x1b]0;x\x07\\",
         "pair 2 at byte 20: Could not add field \\x1b]0;x\\x07\\\\"},
        // UTF-8 stands as itself, but not a C1 control (C2 85), a cut or
        // overlong sequence, a surrogate or a byte of Latin-1.
        {velkmsg::decode("%C3%A9%C2%85%E2%82%C0%AF%ED%A0%80%E9%F0%9F%98%80=1&%C3%A9%C2%85%E2%82%C0%AF%ED%A0%80%E9%F0%9F%98%80=2"),
         "Could not add field \xc3\xa9\xc2\x85\xe2\x82\xc0\xaf\xed\xa0\x80\xe9\xf0\x9f\x98\x80",
         "pair 2 at byte 51: Could not add field \xc3\xa9\\xc2\\x85\\xe2\\x82\\xc0\\xaf\\xed\\xa0\\x80\\xe9\xf0\x9f\x98\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printed);
        std::ostringstream out;
        out << c.got;
        EXPECT_EQ(out.str(), c.printed);
        EXPECT_EQ(c.got.text(), c.text);
        EXPECT_EQ(std::string_view(c.got.what()), c.text);
    }

    const std::pair<AddStatus, std::string_view> names[] = {
        {AddStatus::added, "added"},         {AddStatus::duplicate, "duplicate"},
        {AddStatus::zeroByte, "zeroByte"},   {AddStatus::nullText, "nullText"},
        {AddStatus::noMessage, "noMessage"}, {AddStatus::outOfMemory, "outOfMemory"},
        {AddStatus::removed, "removed"},
    };
    for (const auto &[status, name] : names) {
        EXPECT_EQ(velkmsg::to_string(status), name);
    }
    velkmsg::Message m;
    std::ostringstream out;
    out << m.add("a", "1") << ' ' << m.add("a", "2");
    EXPECT_EQ(out.str(), "added duplicate");
}

// Limits go to the library, which refuses a block over them with overLimit
// and its text, at the first pair past maxFields, and lets one at them
// through exactly as decode() without limits would. A bound of 4 GiB - 1 or
// more bounds nothing; 0 is a bound.
TEST(CppCodec, DecodeLimitsAreExactBounds)
{
    constexpr std::size_t any = std::numeric_limits<std::size_t>::max();
    constexpr std::size_t noLimit = std::numeric_limits<std::uint32_t>::max();
    constexpr std::string_view over = "message over decode limit";
    const struct {
        std::string_view input;
        std::size_t maxBytes;
        std::size_t maxFields;
        int32_t code;
        std::string_view text;
        std::uint32_t pair, offset;
    } cases[] = {
        {"a=1&b=2\r\n", any, 2, VELKMSG_OK, "", 0, 0},
        {"a=1&b=2\r\n", any, 1, velkmsg::overLimit, over, 2, 4},
        {"a=1&b=2&\r\n", any, 2, VELKMSG_OK, "", 0, 0}, // a "&" that ends the header starts no pair
        {"a=1&b=2&", any, 2, VELKMSG_OK, "", 0, 0},
        {"a=1&&b=2", any, 3, VELKMSG_ERR_MISSING_EQUALS, "missing '=' in name value pair", 2, 4}, // an empty pair counts
        {"a=1&&b=2", any, 2, velkmsg::overLimit, over, 3, 5},
        {"a=1\r&b=2", any, 2, VELKMSG_OK, "", 0, 0}, // a lone CR is in the header
        {"a=1\r&b=2", any, 1, velkmsg::overLimit, over, 2, 5},
        {"a=1\r\nx&y=&\r\n&&", any, 1, VELKMSG_OK, "", 0, 0}, // the body's "&" and CR LF are not counted
        {"\r\n&&&", any, 0, VELKMSG_OK, "", 0, 0},
        {"a", any, 0, velkmsg::overLimit, over, 1, 0}, // over the limit whatever else is wrong
        {"a=1\r\nB", 6, any, VELKMSG_OK, "", 0, 0},
        {"a=1\r\nB", 5, any, velkmsg::overLimit, over, 0, 0},
        {"a=1\r\nB", 5, 0, velkmsg::overLimit, over, 0, 0}, // the bytes first
        {"a=1&a=2", 7, 2, VELKMSG_ERR_ADD_FIELD, "Could not add field a", 2, 4},
        {"", 0, 0, VELKMSG_ERR_INPUT, "invalid message body", 0, 0},
        {"a=1&b=2", noLimit, noLimit, VELKMSG_OK, "", 0, 0},
        {"a=1&b=2", noLimit - 1, noLimit - 1, VELKMSG_OK, "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        SCOPED_TRACE(c.maxFields);
        const std::vector<char> exact(c.input.begin(), c.input.end()); // nothing past the block
        velkmsg::Decoded got = velkmsg::decode(exact, velkmsg::DecodeLimits{c.maxBytes, c.maxFields});
        EXPECT_EQ(got.code(), c.code);
        EXPECT_EQ(got.text(), c.text);
        EXPECT_EQ(got.pair(), c.pair);
        EXPECT_EQ(got.offset(), c.offset);
        if (c.code == VELKMSG_OK) {
            EXPECT_EQ(got.value(), velkmsg::decode(exact).value());
        }
    }
}

// An item holds under 4 GiB. Larger input is over any maxBytes bound, which
// the library sees one byte over it and refuses unread; without such a bound
// it is no input at all. Reserved address space stands for the input, so a
// read of it would fault.
TEST(CppCodec, InputOf4GiBOrMoreIsOverMaxBytesOrNoInput)
{
    const std::size_t size = std::size_t{1} << 32;
    void *reserved = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    }
    const std::span<const std::byte> huge(static_cast<const std::byte *>(reserved), size);
    constexpr std::size_t noLimit = std::numeric_limits<std::uint32_t>::max();
    const struct {
        velkmsg::DecodeLimits limits;
        int32_t code;
    } cases[] = {
        {{}, VELKMSG_ERR_INPUT},
        {{.maxFields = 3}, VELKMSG_ERR_INPUT},
        {{.maxBytes = noLimit}, VELKMSG_ERR_INPUT},
        {{.maxBytes = noLimit - 1}, velkmsg::overLimit},
        {{.maxBytes = 100}, velkmsg::overLimit},
        {{.maxBytes = 0}, velkmsg::overLimit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limits.maxBytes);
        const velkmsg::Decoded got = velkmsg::decode(huge, c.limits);
        EXPECT_EQ(got.code(), c.code);
        EXPECT_EQ(got.pair(), 0u);
    }
    munmap(reserved, size);
}

TEST(CppCodec, TheMessageMovesOutOfTheResult)
{
    velkmsg::Message direct = velkmsg::decode("a=1\r\n").value();
    EXPECT_EQ(pairsOf(direct), (Pairs{{"a", "1"}}));
    velkmsg::Message starred = *velkmsg::decode("b=2\r\n");
    EXPECT_EQ(pairsOf(starred), (Pairs{{"b", "2"}}));

    velkmsg::Decoded got = velkmsg::decode("c=3\r\n");
    velkmsg::Message kept = std::move(got).value();
    EXPECT_EQ(pairsOf(kept), (Pairs{{"c", "3"}}));
    EXPECT_FALSE(got.value()); // NOLINT(bugprone-use-after-move): the message left

    velkmsg::Message failed = velkmsg::decode("=1").value();
    EXPECT_FALSE(failed);

    // A result moves with its text.
    velkmsg::Decoded bad = velkmsg::decode("a=1&a=2");
    velkmsg::Decoded moved = std::move(bad);
    EXPECT_EQ(moved.code(), VELKMSG_ERR_ADD_FIELD);
    EXPECT_EQ(moved.text(), "Could not add field a");
    bad = std::move(moved);
    EXPECT_EQ(bad.text(), "Could not add field a");
}

TEST(CppCodec, LongFailureTextIsTheLibrarysWhole1023Bytes)
{
    const std::string name(2000, 'n');
    velkmsg::Decoded got = velkmsg::decode(name + "=1&" + name + "=2");
    EXPECT_EQ(got.code(), VELKMSG_ERR_ADD_FIELD);
    EXPECT_EQ(got.text(), ("Could not add field " + name).substr(0, 1023));
}

// The failure is the first failing pair's, and the text is that pair's too.
TEST(CppCodec, TextIsOfTheFirstFailingPair)
{
    velkmsg::Decoded got = velkmsg::decode("a=1&b=2&a=3&=4&c");
    EXPECT_EQ(got.code(), VELKMSG_ERR_ADD_FIELD);
    EXPECT_EQ(got.text(), "Could not add field a");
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
    ASSERT_TRUE(msg.setBody("\r\nbody\r\n"));
    velkmsg::Encoded wire = msg.encode();
    ASSERT_TRUE(wire);

    velkmsg::Decoded got = velkmsg::decode(wire.bytes());
    ASSERT_TRUE(got) << got.text();
    velkmsg::Message back = std::move(got).value();
    EXPECT_EQ(back, msg);
    ASSERT_TRUE(back.body());
    EXPECT_EQ(textOf(*back.body()), "\r\nbody\r\n");
}

} // namespace
