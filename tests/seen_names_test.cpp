// SPDX-License-Identifier: MIT
// The pairs encoder's table of names under names that all collide, as only
// someone who knew its key could send: it hands over to SipHash once a probe
// runs long, and still finds every repeat before and after.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "seen_names.h"

namespace {

// Under this key every name of 9 to 16 bytes that starts with "floodkey" has
// the same short hash (the multiply-mix's first product is zero).
SipKey floodKey()
{
    SipKey key{0, 0x0123456789abcdefull};
    memcpy(&key.k0, "floodkey", 8);
    return key;
}

// Names in heap blocks of exactly their size, and the pairs over them.
struct Pairs {
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<velkMsgPair> pairs;

    void add(const std::string &name)
    {
        auto &text = texts.emplace_back(std::make_unique<char[]>(name.size()));
        memcpy(text.get(), name.data(), name.size());
        pairs.push_back({text.get(), name.size(), "v", 1});
    }
};

std::string floodName(int i)
{
    char digits[16];
    snprintf(digits, sizeof digits, "%08d", i);
    return std::string("floodkey") + digits;
}

TEST(SeenNames, CollidingNamesHandOverOnceAProbeRunsLongAndRepeatsAreStillFound)
{
    ASSERT_EQ(nameShortHash(floodKey(), "floodkey00000001", 16), nameShortHash(floodKey(), "floodkey00000002", 16));
    constexpr int flood = 1000;
    Pairs p;
    for (int i = 0; i < flood; ++i) {
        p.add(floodName(i));
    }
    p.add(floodName(3));          // taken before the hand-over
    p.add(floodName(flood - 1));  // taken after it
    SeenNames seen;
    ASSERT_TRUE(seen.reserve(p.pairs.size(), floodKey()));
    for (size_t i = 0; i < static_cast<size_t>(flood); ++i) {
        ASSERT_FALSE(seen.repeats(p.pairs.data(), i)) << i;
        // The name that finds probeLimit slots taken ahead of it is the one
        // that hands over.
        ASSERT_EQ(seen.handedOver(), i >= SeenNames::probeLimit) << i;
    }
    EXPECT_TRUE(seen.repeats(p.pairs.data(), flood));
    EXPECT_TRUE(seen.repeats(p.pairs.data(), flood + 1));
}

TEST(SeenNames, NamesThatDoNotCollideKeepTheShortHash)
{
    Pairs p;
    for (int i = 0; i < 100000; ++i) {
        p.add("n" + std::to_string(i));
    }
    p.add("n77777");
    SeenNames seen;
    ASSERT_TRUE(seen.reserve(p.pairs.size(), floodKey()));
    for (size_t i = 0; i + 1 < p.pairs.size(); ++i) {
        ASSERT_FALSE(seen.repeats(p.pairs.data(), i)) << i;
    }
    EXPECT_TRUE(seen.repeats(p.pairs.data(), p.pairs.size() - 1));
    EXPECT_FALSE(seen.handedOver());
}

} // namespace
