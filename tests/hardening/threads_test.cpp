// SPDX-License-Identifier: MIT
// Distinct messages on distinct threads at once, each thread building,
// encoding, decoding and destroying its own; and one message read by many
// threads at once, which a const message allows. Run under ThreadSanitizer by
// the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "msg_helpers.h"

namespace {

constexpr int threadCount = 4;
constexpr auto runFor = std::chrono::milliseconds(1500);

std::string randomText(std::mt19937 &rng, size_t maxSize, int lowest)
{
    std::uniform_int_distribution<size_t> size(0, maxSize);
    std::uniform_int_distribution<int> byte(lowest, 255);
    std::string s(size(rng), '\0');
    for (char &c : s) {
        c = static_cast<char>(byte(rng));
    }
    return s;
}

// One thread's work until `deadline`; the number of round trips that went wrong.
int roundTrips(unsigned seed, std::chrono::steady_clock::time_point deadline, int *rounds)
{
    std::mt19937 rng(seed);
    int wrong = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ++*rounds;
        MsgPtr msg(velkMsgNew());
        Fields fields;
        for (int i = static_cast<int>(rng() % 30); i > 0; --i) {
            std::string name = "n" + randomText(rng, 8, 1);
            std::string value = randomText(rng, 60, 1);
            if (velkMsgAddField(msg.get(), name.c_str(), value.c_str()) == 0) {
                fields.emplace_back(name, value);
            }
        }
        std::string body = "b" + randomText(rng, 2000, 0);
        item it = itemOver(body);
        wrong += velkMsgAddBinaryField(msg.get(), nullptr, &it) != 0;

        ItemPtr wire(velkMsgEncode(msg.get()));
        msg.reset();
        int32_t code = -1;
        MsgPtr back(velkMsgDecode2(wire.get(), &code));
        char text[64];
        MsgPtr backToo(velkMsgDecode(wire.get(), text, sizeof text));
        wrong += !back || !backToo || fieldsOf(back.get()) != fields ||
                 fieldsOf(backToo.get()) != fields ||
                 bodyOf(back.get()) != std::make_pair(true, body);

        // Garbage decodes or fails on its own thread too.
        std::string garbage = randomText(rng, 200, 0);
        item junk = itemOver(garbage);
        MsgPtr(velkMsgDecode2(&junk, &code));
    }
    return wrong;
}

TEST(Threads, DistinctMessagesAtOnce)
{
    const auto deadline = std::chrono::steady_clock::now() + runFor;
    std::vector<int> wrong(threadCount, 0);
    std::vector<int> rounds(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            wrong[static_cast<size_t>(t)] =
                roundTrips(1000u + static_cast<unsigned>(t), deadline, &rounds[static_cast<size_t>(t)]);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0);
        EXPECT_GT(rounds[static_cast<size_t>(t)], 0);
    }
}

// A message of a few thousand fields, decoded or built by adds, shared by
// readers that each read by index (in order, backwards and at random), by
// name, the body, and encode it, all at once and all from a cold start, so
// that they race to set up the fields' positions. Each reader compares what
// it saw with the fields the message was made from.
TEST(Threads, ManyReadersOfOneMessage)
{
    constexpr int fieldCount = 5000;
    Fields fields;
    for (int i = 0; i < fieldCount; ++i) {
        fields.emplace_back("f" + std::to_string(i), std::string(static_cast<size_t>(i % 7), 'v'));
    }
    const std::string body = "the body";
    const item bodyItem = itemOver(body);
    auto build = [&] {
        MsgPtr msg(velkMsgNew());
        for (const auto &[name, value] : fields) {
            EXPECT_EQ(velkMsgAddField(msg.get(), name.c_str(), value.c_str()), 0);
        }
        EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &bodyItem), 0);
        return msg;
    };
    const MsgPtr built = build();
    ItemPtr wire(velkMsgEncode(built.get()));
    ASSERT_TRUE(wire);
    const std::string expectedWire = bytesOf(wire.get());

    for (int round = 0; round < 12; ++round) {
        int32_t code = -1;
        MsgPtr shared(round % 2 ? velkMsgDecode2(wire.get(), &code) : build().release());
        ASSERT_TRUE(shared) << code;
        const velkMsg *msg = shared.get();
        std::barrier start(threadCount);
        std::vector<int> wrong(threadCount, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                int &bad = wrong[static_cast<size_t>(t)];
                std::mt19937 rng(static_cast<unsigned>(7 * round + t));
                start.arrive_and_wait();
                const char *name = nullptr;
                const char *value = nullptr;
                auto readAt = [&](int i) {
                    const auto &want = fields[static_cast<size_t>(i)];
                    bad += velkMsgGetField(msg, i, &name, &value) != 0 || want.first != name ||
                           want.second != value;
                };
                switch ((t + round) % 3) {
                case 0:
                    for (int i = 0; i < fieldCount; ++i) {
                        readAt(i);
                    }
                    break;
                case 1:
                    for (int i = fieldCount - 1; i >= 0; --i) {
                        readAt(i);
                    }
                    break;
                default:
                    for (int k = 0; k < fieldCount; ++k) {
                        readAt(static_cast<int>(rng() % fieldCount));
                    }
                }
                bad += velkMsgGetField(msg, fieldCount, &name, &value) != -1;
                for (int k = 0; k < 200; ++k) {
                    const auto &want = fields[rng() % fields.size()];
                    const char *got = velkMsgGetFieldValue(msg, want.first.c_str());
                    bad += !got || want.second != got;
                }
                bad += bodyOf(msg) != std::make_pair(true, body);
                ItemPtr again(velkMsgEncode(msg));
                bad += !again || bytesOf(again.get()) != expectedWire;
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int t = 0; t < threadCount; ++t) {
            EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "round " << round << ", thread " << t;
        }
    }
}

// Reading by index between changes: every add and remove leaves the indexes
// as the fields now stand, whatever was read before, on both sides of the
// size from which the message keeps its fields by index.
TEST(Threads, ReadsBetweenChangesSeeTheFieldsAsTheyStand)
{
    for (const int start : {3, 15, 16, 17, 40, 600}) {
        SCOPED_TRACE("fields: " + std::to_string(start));
        MsgPtr msg(velkMsgNew());
        Fields want;
        auto add = [&](const std::string &n) {
            ASSERT_EQ(velkMsgAddField(msg.get(), n.c_str(), ("v" + n).c_str()), 0);
            want.emplace_back(n, "v" + n);
        };
        auto remove = [&](size_t at) {
            ASSERT_EQ(velkMsgAddField(msg.get(), want[at].first.c_str(), nullptr), 0);
            want.erase(want.begin() + static_cast<std::ptrdiff_t>(at));
        };
        for (int i = 0; i < start; ++i) {
            add("n" + std::to_string(i));
        }
        ASSERT_EQ(fieldsOf(msg.get()), want);
        remove(1);                     // everything after it moves down
        ASSERT_EQ(fieldsOf(msg.get()), want);
        add("late");                   // after a read, an add comes last
        add("later");
        ASSERT_EQ(fieldsOf(msg.get()), want);
        remove(want.size() - 2);       // the last but one
        const char *name = nullptr;
        const char *value = nullptr;
        ASSERT_EQ(velkMsgGetField(msg.get(), static_cast<int32_t>(want.size() - 1), &name, &value), 0);
        EXPECT_EQ(name, want.back().first);
        EXPECT_EQ(velkMsgGetField(msg.get(), static_cast<int32_t>(want.size()), &name, &value), -1);
        remove(0);
        ASSERT_EQ(fieldsOf(msg.get()), want);
        while (!want.empty()) {
            remove(want.size() / 2);
        }
        ASSERT_EQ(fieldsOf(msg.get()), want);
        add("again");
        ASSERT_EQ(fieldsOf(msg.get()), want);
    }
}

} // namespace
