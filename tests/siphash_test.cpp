// SipHash against the published test vectors, and the index's deletion under
// forced collisions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "fault.h"
#include "message.h"
#include "name_index.h"
#include "siphash.h"
#include "siphash_rounds.h"

namespace {

TEST(SipHash, PublishedVectors)
{
    // SipHash-2-4 with key 00 01 .. 0f over the bytes 00 01 .. of every length
    // up to 16 (the reference implementation's vectors): every tail length,
    // alone and after a whole word. Each input sits in a heap block of exactly
    // its size, so that a tail read past the end is a read past the block.
    const SipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    const uint64_t expected[] = {
        0x726fdb47dd0e0e31ull, 0x74f839c593dc67fdull, 0x0d6c8009d9a94f5aull, 0x85676696d7fb7e2dull,
        0xcf2794e0277187b7ull, 0x18765564cd99a68dull, 0xcbc9466e58fee3ceull, 0xab0200f58b01d137ull,
        0x93f5f5799a932462ull, 0x9e0082df0ba9e4b0ull, 0x7a5dbbc594ddb9f3ull, 0xf4b32f46226bada7ull,
        0x751e8fbc860ee5fbull, 0x14ea5627c0843d90ull, 0xf723ca908e7af2eeull, 0xa129ca6149be45e5ull,
        0x3f2acc7f57c29bdbull,
    };
    for (size_t length = 0; length < std::size(expected); ++length) {
        const auto in = std::make_unique<unsigned char[]>(length);
        for (size_t i = 0; i < length; ++i) {
            in[i] = static_cast<unsigned char>(i);
        }
        EXPECT_EQ((sipHash<2, 4>(key, in.get(), length)), expected[length]) << "length " << length;
    }
}

bool sameKey(SipKey a, SipKey b)
{
    return a.k0 == b.k0 && a.k1 == b.k1;
}

TEST(SipHash, KeysDifferPerSalt)
{
    int a = 0;
    int b = 0;
    SipKey one = sipKeyFor(&a);
    SipKey two = sipKeyFor(&b);
    EXPECT_FALSE(sameKey(one, two));
    EXPECT_NE(sipHash13(one, "name", 4), sipHash13(two, "name", 4));
    // The clock alone would make those two differ: the salt must count too.
    const SipKey seed{0x0123456789abcdefull, 0xfedcba9876543210ull};
    EXPECT_TRUE(sameKey(sipKeyFrom(seed, &a, 42), sipKeyFrom(seed, &a, 42)));
    EXPECT_FALSE(sameKey(sipKeyFrom(seed, &a, 42), sipKeyFrom(seed, &b, 42)));
    EXPECT_FALSE(sameKey(sipKeyFrom(seed, &a, 42), sipKeyFrom(seed, &a, 43)));
    EXPECT_FALSE(sameKey(sipKeyFrom(seed, &a, 42), sipKeyFrom(SipKey{seed.k0, seed.k1 ^ 1}, &a, 42)));
}

TEST(SipHash, EveryByteOfTheNameCounts)
{
    // Names of every tail length, alone and after whole 8-byte words, and one
    // of several words: flipping any one bit of any byte changes the hash,
    // under the library's hash and under the index's. Each name sits in a
    // heap block of exactly its size.
    const SipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    NameIndex index{};
    index.key = key;
    const size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 45};
    for (size_t length : lengths) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        const auto name = std::make_unique<char[]>(length);
        std::memcpy(name.get(), text.data(), length);
        const uint64_t whole = sipHash13(key, name.get(), length);
        EXPECT_EQ(nameIndexHash(index, name.get(), length), whole);
        for (size_t i = 0; i < length; ++i) {
            for (int bit : {0, 7}) {
                name[i] = static_cast<char>(name[i] ^ (1 << bit));
                EXPECT_NE(sipHash13(key, name.get(), length), whole) << "length " << length << " byte " << i
                                                                     << " bit " << bit;
                EXPECT_NE(nameIndexHash(index, name.get(), length), whole) << "length " << length << " byte " << i;
                name[i] = static_cast<char>(name[i] ^ (1 << bit));
            }
        }
        // The length counts as well: a name and its prefix differ.
        EXPECT_NE(sipHash13(key, name.get(), length - 1), whole) << "length " << length;
    }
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
        ASSERT_TRUE(nameIndexBuild(index, &empty, &index));
        const size_t slots = index.mask + 1;
        // Few distinct homes near the end of the table: long runs that wrap.
        std::vector<Entry> entries(30); // stays under half full: no growth
        ASSERT_TRUE(nameIndexReserve(index, entries.size()));
        ASSERT_EQ(index.mask + 1, slots);
        std::vector<std::string> names(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            names[i] = "e" + std::to_string(i);
            entries[i].field = velkMsgField{names[i].data(), names[i].data(), names[i].size(), names[i].size(), &entries[i].node};
            entries[i].node = listNode{nullptr, nullptr, nullptr, &entries[i].field};
            entries[i].hash = ((slots - 2 + rng() % 5) & (slots - 1)) | (static_cast<uint64_t>(i) << 32);
            nameIndexInsert(index, &entries[i].field, entries[i].hash);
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

#ifdef VELKMSG_FAULT_INJECTION
TEST(NameIndexTable, LargeMessageNeverGoesWithoutItsIndex)
{
    // Each add is tried with each of its allocations failing, then let
    // through. Whatever fails, a message of nameIndexFrom fields or more has
    // its index: a name is never looked for by walking a long list.
    velkMsg *msg = velkMsgNew();
    ASSERT_NE(msg, nullptr);
    for (int i = 0; i < 600; ++i) {
        const std::string name = "f" + std::to_string(i);
        for (uint64_t n = 1;; ++n) {
            heapFaultArm(n);
            const int32_t rc = velkMsgAddField(msg, name.c_str(), "v");
            const bool injected = heapFaultInjected() != 0;
            heapFaultDisarm();
            ASSERT_TRUE(msg->fields->count < nameIndexFrom || msg->index.slots) << "field " << i << ", allocation " << n;
            ASSERT_EQ(msg->fields->count, rc == 0 ? i + 1 : i);
            if (!injected) {
                ASSERT_EQ(rc, 0);
                break;
            }
            ASSERT_EQ(rc, -1);
        }
    }
    velkMsgKill(msg);
}
#endif

} // namespace
