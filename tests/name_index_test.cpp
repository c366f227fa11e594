// SPDX-License-Identifier: MIT
// Messages past the size where names get an index: lookups, removal and
// enumeration must behave exactly as on a small message.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "heap_block.h"
#include "msg_helpers.h"

namespace {

// Plays the same adds and removes on a message and on a plain model of it.
struct Model {
    MsgPtr msg{velkMsgNew()};
    Fields order; // the fields in index order

    int32_t add(const std::string &name, const char *value)
    {
        auto at = std::find_if(order.begin(), order.end(), [&](auto &f) { return f.first == name; });
        int32_t expected = 0;
        if (at != order.end()) {
            expected = value ? -1 : 0;
            if (!value) {
                order.erase(at);
            }
        } else if (value) {
            order.emplace_back(name, value);
        }
        int32_t got = velkMsgAddField(msg.get(), name.c_str(), value);
        EXPECT_EQ(got, expected) << name << " = " << (value ? value : "(null)");
        return got;
    }

    void check(const std::vector<std::string> &absent = {}) const
    {
        ASSERT_EQ(fieldsOf(msg.get()), order);
        for (const auto &[name, value] : order) {
            const char *got = velkMsgGetFieldValue(msg.get(), name.c_str());
            ASSERT_NE(got, nullptr) << name;
            EXPECT_EQ(got, value) << name;
        }
        for (const std::string &name : absent) {
            EXPECT_EQ(velkMsgGetFieldValue(msg.get(), name.c_str()), nullptr) << name;
        }
    }
};

TEST(NameIndex, RemoveAndAddAgainAcrossTheIndexSize)
{
    // Grows through the size where the index starts and through several
    // growths of it, removing every third field on the way and adding half
    // of those again: they come last, their old places close up.
    Model m;
    std::vector<std::string> removed;
    for (int i = 0; i < 3000; ++i) {
        m.add("f" + std::to_string(i), std::to_string(i).c_str());
        if (i % 3 == 2) {
            std::string gone = "f" + std::to_string(i - 1);
            m.add(gone, nullptr);
            removed.push_back(gone);
        }
        if (i == 20 || i == 30 || i == 100) {
            m.check(removed);
        }
    }
    for (size_t i = 0; i < removed.size(); i += 2) {
        m.add(removed[i], "again");
    }
    std::vector<std::string> stillGone;
    for (size_t i = 1; i < removed.size(); i += 2) {
        stillGone.push_back(removed[i]);
    }
    m.check(stillGone);
}

TEST(NameIndex, PrefixesCaseVariantsAndEmptyNamesAreDistinct)
{
    Model m;
    const char *names[] = {"", "a", "A", "ab", "aB", "Ab", "abc", "abcd", "abcde", "abcdefgh",
                           "abcdefghi", "ABCDEFGH", "abcdefgh\x01", "\xff", "\xff\xfe", "a b", "a_b"};
    for (int round = 0; round < 3; ++round) {
        for (const char *n : names) {
            std::string name = std::string(n) + (round ? std::to_string(round) : "");
            m.add(name, ("v" + name).c_str());
        }
    }
    m.check({"abcdef", "b", "ABC", "abcdefgh\x02", "\xfe"});
    // A duplicate is refused under the index as well; the first value stays.
    m.add("abcd", "other");
    m.add("abcd1", "other");
    m.check();
    for (const char *n : names) {
        m.add(n, nullptr);
    }
    m.check(std::vector<std::string>(std::begin(names), std::end(names)));
}

TEST(NameIndex, RandomAddsAndRemovesMatchTheModel)
{
    std::mt19937 rng(7);
    Model m;
    for (int step = 0; step < 20000; ++step) {
        std::string name = "n" + std::to_string(rng() % 400);
        m.add(name, rng() % 3 == 0 ? nullptr : "x");
        if (step % 2500 == 0) {
            m.check();
        }
    }
    m.check();
}

TEST(NameIndex, ReadingByIndexAfterRemovalSeesTheNewOrder)
{
    Model m;
    for (int i = 0; i < 60; ++i) {
        m.add("k" + std::to_string(i), std::to_string(i).c_str());
    }
    const char *name = nullptr;
    const char *value = nullptr;
    // Read forwards to the middle, then remove a field before that point: the
    // same index now names the next field.
    for (int32_t i = 0; i <= 40; ++i) {
        ASSERT_EQ(velkMsgGetField(m.msg.get(), i, &name, &value), 0);
    }
    EXPECT_STREQ(name, "k40");
    m.add("k10", nullptr);
    ASSERT_EQ(velkMsgGetField(m.msg.get(), 40, &name, &value), 0);
    EXPECT_STREQ(name, "k41");
    // Remove the very field last read, then read around it, backwards too.
    m.add("k41", nullptr);
    ASSERT_EQ(velkMsgGetField(m.msg.get(), 40, &name, &value), 0);
    EXPECT_STREQ(name, "k42");
    ASSERT_EQ(velkMsgGetField(m.msg.get(), 39, &name, &value), 0);
    EXPECT_STREQ(name, "k40");
    ASSERT_EQ(velkMsgGetField(m.msg.get(), 0, &name, &value), 0);
    EXPECT_STREQ(name, "k0");
    EXPECT_EQ(velkMsgGetField(m.msg.get(), 58, &name, &value), -1);
    ASSERT_EQ(velkMsgGetField(m.msg.get(), 57, &name, &value), 0);
    EXPECT_STREQ(name, "k59");
    // A field added after reading to the end is reachable from there.
    m.add("late", "1");
    ASSERT_EQ(velkMsgGetField(m.msg.get(), 58, &name, &value), 0);
    EXPECT_STREQ(name, "late");
    // Reading backwards from the end gives the fields in reverse.
    Fields reversed;
    for (int32_t i = 58; i >= 0; --i) {
        ASSERT_EQ(velkMsgGetField(m.msg.get(), i, &name, &value), 0);
        reversed.emplace_back(name, value);
    }
    EXPECT_EQ(Fields(reversed.rbegin(), reversed.rend()), m.order);
    m.check();
}

TEST(NameIndex, DecodedMessagesAreIndexedToo)
{
    std::string block;
    for (int i = 0; i < 500; ++i) {
        block += (i ? "&" : "") + std::string("k") + std::to_string(i) + "=v" + std::to_string(i);
    }
    HeapBlock in(block);
    int32_t code = -1;
    MsgPtr msg(velkMsgDecode2(in.get(), &code));
    ASSERT_NE(msg, nullptr);
    for (int i = 0; i < 500; ++i) {
        const char *v = velkMsgGetFieldValue(msg.get(), ("k" + std::to_string(i)).c_str());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v, "v" + std::to_string(i));
    }
    // A duplicate far past the index size is still refused, by name.
    HeapBlock again(block + "&k250=again");
    EXPECT_EQ(velkMsgDecode2(again.get(), &code), nullptr);
    EXPECT_EQ(code, VELKMSG_ERR_ADD_FIELD);
    // An escaped zero ends the name: "k7%00x" is k7 again.
    HeapBlock cutIn(block + "&k7%00x=again");
    char text[64];
    EXPECT_EQ(velkMsgDecode(cutIn.get(), text, sizeof text), nullptr);
    EXPECT_STREQ(text, "Could not add field k7");
}

} // namespace
