// Distinct messages on distinct threads at once: each thread builds, encodes,
// decodes and destroys its own. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

} // namespace
