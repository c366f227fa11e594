// SPDX-License-Identifier: MIT
// SipHash against the published test vectors, and the index's deletion under
// forced collisions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
    // SipHash and the index's short hash alike. Each name sits in a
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
        // The index's hash: the short one up to its length, else SipHash;
        // after a hand-over SipHash for all.
        const uint64_t quick = nameShortHash(key, name.get(), length);
        index.sip = false;
        EXPECT_EQ(nameIndexHash(index, name.get(), length), length <= nameShortHashMost ? quick : whole);
        index.sip = true;
        EXPECT_EQ(nameIndexHash(index, name.get(), length), whole);
        for (size_t i = 0; i < length; ++i) {
            for (int bit : {0, 7}) {
                name[i] = static_cast<char>(name[i] ^ (1 << bit));
                EXPECT_NE(sipHash13(key, name.get(), length), whole) << "length " << length << " byte " << i
                                                                     << " bit " << bit;
                if (length <= nameShortHashMost) {
                    EXPECT_NE(nameShortHash(key, name.get(), length), quick) << "length " << length << " byte " << i
                                                                            << " bit " << bit;
                }
                name[i] = static_cast<char>(name[i] ^ (1 << bit));
            }
        }
        // The length counts as well: a name and its prefix differ.
        EXPECT_NE(sipHash13(key, name.get(), length - 1), whole) << "length " << length;
        EXPECT_NE(nameShortHash(key, name.get(), length - 1), quick) << "length " << length;
    }
}

// Fields and their nodes made by hand, so the test chooses every hash.
struct Entry {
    velkMsgField *field;
    listNode node;
    uint64_t hash;
};

TEST(NameIndexTable, CrowdedGroupsKeepEveryEntryFindable)
{
    // Few distinct home groups, near the end of the table: probes wrap, and
    // entries are removed and put back at random, into slots left free or
    // vacated by others. 30 entries fill at most half the first table: it is
    // cleared of vacated slots and keeps its size; 50 make it grow.
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        const size_t count = round % 2 ? 50 : 30;
        NameIndex index{};
        list empty{};
        ASSERT_TRUE(nameIndexBuild(index, &empty, &index));
        const size_t groups = index.mask + 1;
        std::vector<Entry> entries(count);
        std::vector<std::string> names(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            names[i] = "e" + std::to_string(i);
            entries[i].field = fieldNew(names[i].c_str(), names[i].size(), "", nullptr);
            ASSERT_NE(entries[i].field, nullptr);
            entries[i].field->node = &entries[i].node;
            entries[i].node = listNode{nullptr, nullptr, nullptr, entries[i].field};
            entries[i].hash = ((groups - 2 + rng() % 5) & (groups - 1)) | (static_cast<uint64_t>(i) << 32);
            ASSERT_TRUE(nameIndexReserve(index, index.used + 1));
            nameIndexInsert(index, entries[i].field, entries[i].hash);
        }
        std::vector<bool> present(entries.size(), true);
        for (size_t step = 0; step < 4 * entries.size(); ++step) {
            size_t victim = rng() % entries.size();
            if (present[victim]) {
                nameIndexRemove(index, entries[victim].field, entries[victim].hash);
            } else {
                ASSERT_TRUE(nameIndexReserve(index, index.used + 1));
                nameIndexInsert(index, entries[victim].field, entries[victim].hash);
            }
            present[victim] = !present[victim];
            const size_t slots = (index.mask + 1) * nameGroupSlots;
            ASSERT_LE(index.used + index.vacated, slots - slots / 8) << "a probe must find a free slot";
            ASSERT_EQ(nameIndexFind(index, "absent", 6, groups + 2), nullptr);
            if (count == 30) {
                ASSERT_EQ(index.mask + 1, groups);
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                velkMsgField *found = nameIndexFind(index, names[i].data(), names[i].size(), entries[i].hash);
                ASSERT_EQ(found, present[i] ? entries[i].field : nullptr) << "round " << round << " entry " << i;
            }
        }
        nameIndexFree(index);
        for (const Entry &entry : entries) {
            fieldKill(entry.field);
        }
    }
}

TEST(NameIndexTable, RemovalsFromFullGroupsAreClearedAwayNotGrownOver)
{
    // Seven groups filled to the last slot, then all but ten entries
    // removed: every removal leaves a vacated slot, as probes may pass
    // through a full group. The next add finds 46 vacated slots and 10
    // entries in a table of 64: it clears them away at the same size.
    NameIndex index{};
    list empty{};
    ASSERT_TRUE(nameIndexBuild(index, &empty, &index));
    ASSERT_EQ(index.mask + 1, 8u);
    std::vector<Entry> entries(56);
    std::vector<std::string> names(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        names[i] = "e" + std::to_string(i);
        entries[i].field = fieldNew(names[i].c_str(), names[i].size(), "", nullptr);
        ASSERT_NE(entries[i].field, nullptr);
        entries[i].hash = (i / nameGroupSlots) | (static_cast<uint64_t>(i + 2) << 8);
        ASSERT_TRUE(nameIndexReserve(index, index.used + 1));
        nameIndexInsert(index, entries[i].field, entries[i].hash);
    }
    for (size_t i = 10; i < entries.size(); ++i) {
        nameIndexRemove(index, entries[i].field, entries[i].hash);
    }
    EXPECT_EQ(index.vacated, 46u);
    ASSERT_TRUE(nameIndexReserve(index, index.used + 1));
    EXPECT_EQ(index.mask + 1, 8u);
    EXPECT_EQ(index.vacated, 0u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(nameIndexFind(index, names[i].data(), names[i].size(), entries[i].hash),
                  i < 10 ? entries[i].field : nullptr);
    }
    nameIndexFree(index);
    for (const Entry &entry : entries) {
        fieldKill(entry.field);
    }
}

TEST(NameIndexTable, FieldsThatComeAndGoLeaveTheIndexItsSize)
{
    // A table nearly 7/8 full, so that most groups are full and removed
    // entries leave vacated slots behind; they are cleared away before they
    // fill the table, so neither the table grows nor a probe runs on without
    // end.
    velkMsg *msg = velkMsgNew();
    ASSERT_NE(msg, nullptr);
    for (int i = 0; i < 55; ++i) {
        ASSERT_EQ(velkMsgAddField(msg, ("f" + std::to_string(i)).c_str(), "v"), 0);
    }
    size_t groups = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string name = "t" + std::to_string(i);
        ASSERT_EQ(velkMsgAddField(msg, name.c_str(), "v"), 0);
        ASSERT_EQ(velkMsgAddField(msg, name.c_str(), nullptr), 0);
        if (i == 1000) {
            groups = msg->index.mask + 1; // one growth may come first: 56 of 64 slots
        }
    }
    EXPECT_EQ(msg->index.mask + 1, groups);
    EXPECT_LE(msg->index.vacated + msg->index.used, (groups * nameGroupSlots) * 7 / 8);
    for (int i = 0; i < 55; ++i) {
        EXPECT_STREQ(velkMsgGetFieldValue(msg, ("f" + std::to_string(i)).c_str()), "v");
    }
    EXPECT_EQ(velkMsgGetFieldValue(msg, "t99999"), nullptr);
    velkMsgKill(msg);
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
            ASSERT_TRUE(msg->fields->count < nameIndexFrom || msg->index.groups) << "field " << i << ", allocation " << n;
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

// A key the test knows, as no caller can: its first half is the bytes
// "floodkey", so every name of 9 to 16 bytes that starts with them has the
// same short hash under it (the multiply-mix's first product is zero).
SipKey floodKey()
{
    SipKey key{0, 0x0123456789abcdefull};
    memcpy(&key.k0, "floodkey", 8);
    return key;
}

std::string floodName(int i)
{
    char digits[16];
    snprintf(digits, sizeof digits, "%08d", i % 100000000);
    return std::string("floodkey") + digits;
}

TEST(NameIndexTable, CollidingShortNamesHandTheIndexOverToSipHash)
{
    const SipKey key = floodKey();
    ASSERT_EQ(nameShortHash(key, "floodkey00000001", 16), nameShortHash(key, "floodkey00000002", 16));
    ASSERT_NE(sipHash13(key, "floodkey00000001", 16), sipHash13(key, "floodkey00000002", 16));
    // Through a message, its index made early and its key set by the test;
    // the flood first, then names that do not collide.
    velkMsg *msg = velkMsgNew();
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(nameIndexBuild(msg->index, msg->fields, msg));
    msg->index.key = key;
    const int count = 3000;
    int handedOverAt = -1;
    for (int i = 0; i < count; ++i) {
        const std::string name = i < count / 2 ? floodName(i) : "n" + std::to_string(i);
        ASSERT_EQ(velkMsgAddField(msg, name.c_str(), std::to_string(i).c_str()), 0) << name;
        if (handedOverAt < 0 && msg->index.sip) {
            handedOverAt = i;
        }
    }
    // The probes grow past the limit once its groups are full of the flood.
    EXPECT_GE(handedOverAt, static_cast<int>(nameProbeLimit * nameGroupSlots) / 2);
    EXPECT_LE(handedOverAt, static_cast<int>((nameProbeLimit + 1) * nameGroupSlots));
    for (int i = 0; i < count; ++i) {
        const std::string name = i < count / 2 ? floodName(i) : "n" + std::to_string(i);
        const char *value = velkMsgGetFieldValue(msg, name.c_str());
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value), std::to_string(i));
        // No add of a name like these probes long any more.
        NameRoom room;
        const std::string absent = floodName(count + i);
        EXPECT_EQ(nameIndexFind(msg->index, absent.data(), absent.size(),
                                nameIndexHash(msg->index, absent.data(), absent.size()), &room),
                  nullptr);
        EXPECT_FALSE(room.crowded) << absent;
    }
    velkMsgKill(msg);

    // Names that do not collide keep the quick hash.
    msg = velkMsgNew();
    ASSERT_NE(msg, nullptr);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(velkMsgAddField(msg, ("f" + std::to_string(i)).c_str(), "v"), 0);
    }
    EXPECT_FALSE(msg->index.sip);
    velkMsgKill(msg);
}

#ifdef VELKMSG_FAULT_INJECTION
TEST(NameIndexTable, HandOverWithoutMemoryLeavesTheMessageAsItWas)
{
    // Each allocation of the add that hands over fails in turn: the add
    // fails, the message keeps its fields and its quick hash, and the next
    // try succeeds.
    velkMsg *msg = velkMsgNew();
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(nameIndexBuild(msg->index, msg->fields, msg));
    msg->index.key = floodKey();
    for (int i = 0; !msg->index.sip; ++i) {
        const std::string name = floodName(i);
        for (uint64_t n = 1;; ++n) {
            const bool quick = !msg->index.sip;
            heapFaultArm(n);
            const int32_t rc = velkMsgAddField(msg, name.c_str(), "v");
            const bool injected = heapFaultInjected() != 0;
            heapFaultDisarm();
            if (!injected) {
                ASSERT_EQ(rc, 0);
                break;
            }
            ASSERT_EQ(rc, -1);
            ASSERT_EQ(msg->fields->count, i);
            ASSERT_EQ(msg->index.sip, !quick);
        }
        ASSERT_LT(i, 1000);
    }
    for (int i = 0; i < msg->fields->count; ++i) {
        ASSERT_NE(velkMsgGetFieldValue(msg, floodName(i).c_str()), nullptr) << i;
    }
    velkMsgKill(msg);
}
#endif


} // namespace
