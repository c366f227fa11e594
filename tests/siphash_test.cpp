// SipHash against the published test vectors, and the index's deletion under
// forced collisions.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "message.h"
#include "name_index.h"
#include "siphash.h"

namespace {

TEST(SipHash, PublishedVectors)
{
    // SipHash-2-4 with key 00 01 .. 0f (the reference implementation's vectors).
    SipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    unsigned char in[15];
    for (int i = 0; i < 15; ++i) {
        in[i] = static_cast<unsigned char>(i);
    }
    EXPECT_EQ((sipHash<2, 4>(key, in, 0)), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ((sipHash<2, 4>(key, in, 15)), 0xa129ca6149be45e5ull);
}

TEST(SipHash, KeysDifferPerSalt)
{
    int a = 0;
    int b = 0;
    SipKey one = sipKeyFor(&a);
    SipKey two = sipKeyFor(&b);
    EXPECT_FALSE(one.k0 == two.k0 && one.k1 == two.k1);
    EXPECT_NE(sipHash13(one, "name", 4), sipHash13(two, "name", 4));
}

// Fields and their nodes made by hand, so the test chooses every hash.
struct Entry {
    velkMsgField field;
    listNode node;
    uint64_t hash;
};

TEST(NameIndexTable, BackwardShiftKeepsEveryRunFindable)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        NameIndex index{};
        list empty{};
        ASSERT_TRUE(nameIndexBuild(index, &empty, &index, 0));
        const size_t slots = index.mask + 1;
        // Few distinct homes near the end of the table: long runs that wrap.
        std::vector<Entry> entries(30); // stays under half full: no growth
        std::vector<std::string> names(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            names[i] = "e" + std::to_string(i);
            entries[i].field = velkMsgField{names[i].data(), names[i].data(), names[i].size(), names[i].size(), &entries[i].node};
            entries[i].node = listNode{nullptr, nullptr, nullptr, &entries[i].field};
            entries[i].hash = ((slots - 2 + rng() % 5) & (slots - 1)) | (static_cast<uint64_t>(i) << 32);
            ASSERT_TRUE(nameIndexInsert(index, &entries[i].field, entries[i].hash));
        }
        std::vector<bool> present(entries.size(), true);
        for (size_t step = 0; step < entries.size(); ++step) {
            size_t victim = rng() % entries.size();
            if (present[victim]) {
                nameIndexRemove(index, &entries[victim].field, entries[victim].hash);
                present[victim] = false;
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                velkMsgField *found = nameIndexFind(index, names[i].data(), names[i].size(), entries[i].hash);
                ASSERT_EQ(found, present[i] ? &entries[i].field : nullptr) << "round " << round << " entry " << i;
            }
        }
        nameIndexFree(index);
    }
}

} // namespace
