// SPDX-License-Identifier: MIT
// Encode then decode gives back the same fields, order and body.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "msg_helpers.h"

namespace {

std::string randomText(std::mt19937 &rng, size_t maxSize)
{
    std::uniform_int_distribution<size_t> size(0, maxSize);
    // Bytes start at 1, never 0: a zero would end the text at c_str() and the field would be added
    // shorter than it was drawn.
    std::uniform_int_distribution<int> byte(1, 255);
    std::string s(size(rng), '\0');
    for (char &c : s) {
        c = static_cast<char>(byte(rng));
    }
    return s;
}

TEST(RoundTrip, RandomMessagesComeBackUnchanged)
{
    // The fixed seed draws the same 500 messages on every run, so a failure reported through
    // SCOPED_TRACE can be replayed by its round.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        MsgPtr msg(velkMsgNew());
        ASSERT_NE(msg, nullptr);
        std::uniform_int_distribution<int> count(0, 20);
        int fields = count(rng);
        for (int i = 0; i < fields; ++i) {
            std::string name = randomText(rng, 12);
            if (name.empty()) {
                name = "n"; // an empty name cannot travel
            }
            std::string value = randomText(rng, 40);
            // A refused repeat leaves msg without it, and the decoded message is compared against
            // fieldsOf(msg), not against the draws.
            velkMsgAddField(msg.get(), name.c_str(), value.c_str()); // duplicates refused
        }
        std::string body;
        bool withBody = rng() % 2;
        if (withBody) {
            std::uniform_int_distribution<size_t> size(0, 600);
            // Body bytes may be zero, since the body goes in as an item over its length rather
            // than as C text.
            std::uniform_int_distribution<int> byte(0, 255);
            body.resize(size(rng));
            for (char &c : body) {
                c = static_cast<char>(byte(rng));
            }
            item it = itemOver(body);
            ASSERT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &it), 0);
        }
        ItemPtr wire(velkMsgEncode(msg.get()));
        ASSERT_NE(wire, nullptr);
        int32_t code = -1;
        // code starts at -1 so that a decode that never sets it fails the check for 0.
        MsgPtr back(velkMsgDecode2(wire.get(), &code));
        ASSERT_NE(back, nullptr) << code;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(fieldsOf(back.get()), fieldsOf(msg.get()));
        // A zero-byte body comes back as no body.
        bool bodyBack = withBody && !body.empty();
        // With a body drawn at size 0, bodyBack is false and the expected pair is {false, ""}.
        EXPECT_EQ(bodyOf(back.get()), std::make_pair(bodyBack, bodyBack ? body : std::string()));
        ItemPtr again(velkMsgEncode(back.get()));
        ASSERT_NE(again, nullptr);
        // Skipped only for an empty body, which msg carries but back does not.
        if (bodyBack || !withBody) {
            EXPECT_EQ(bytesOf(again.get()), bytesOf(wire.get()));
        }
    }
}

// A decoded field holds only what stands before a raw zero or "%00", and so
// do its lookups and its encoding.
TEST(RoundTrip, TextCutAtAZeroStaysCut)
{
    // The explicit length 30 keeps the raw zeros; without it the string would stop after "d".
    const std::string block("a%00b=x%00y&c=1%002&d\0e=z\0w&f=", 30);
    item in = itemOver(block);
    int32_t code = -1;
    MsgPtr msg(velkMsgDecode2(&in, &code));
    ASSERT_NE(msg, nullptr) << code;
    // "a%00b=x%00y" keeps name "a" and value "x"; "d\0e=z\0w" keeps "d" and "z"; "f=" gives an
    // empty value.
    EXPECT_EQ(fieldsOf(msg.get()), (Fields{{"a", "x"}, {"c", "1"}, {"d", "z"}, {"f", ""}}));
    EXPECT_STREQ(velkMsgGetFieldValue(msg.get(), "a"), "x");
    EXPECT_STREQ(velkMsgGetFieldValue(msg.get(), "d"), "z");
    ItemPtr wire(velkMsgEncode(msg.get()));
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(bytesOf(wire.get()), "a=x&c=1&d=z&f=\r\n");
}

} // namespace
