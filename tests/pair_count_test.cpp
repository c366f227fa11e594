// SPDX-License-Identifier: MIT
// The bound on the pairs of a stretch of header, and the room a decode keeps
// by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "heap_block.h"
#include "message.h"
#include "pair_count.h"

namespace {

size_t bound(const std::string &header)
{
    HeapBlock block(header);
    return pairsAtMost(block.get()->data, header.size());
}

std::string repeat(const std::string &unit, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

TEST(PairCount, BoundsThePairsOfAHeader)
{
    const struct {
        std::string header;
        size_t want;
    } cases[] = {
        {"", 0},
        {"a=", 1},
        {"a=b", 1},
        {"a=b&", 1},          // a closing "&" starts no pair
        {"a=&b=", 2},
        {"&&&&&&&&&", 3},     // signs alone: no more than their length allows
        {repeat("&", 100000), 33333},
        {repeat("k=v&", 5000), 5001}, // a bound: the closing "&" may count
        {repeat("name=value&", 777) + "last=1", 778},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header.substr(0, 24));
        EXPECT_EQ(bound(c.header), c.want);
    }
}

TEST(PairCount, CountsEverySignWhateverItsOffset)
{
    // Signs at one offset in every 16 bytes pile up in one counter, as many
    // as a counting round allows; every length from 0 to 300 covers the
    // bytes left over after the vector blocks.
    const std::string sparse = repeat("&" + std::string(15, 'a'), 5000);
    EXPECT_EQ(bound(sparse), 5001u);
    const std::string mixed = repeat("ab=cd&efg=h&", 30);
    for (size_t length = 0; length <= mixed.size(); ++length) {
        const std::string header = mixed.substr(0, length);
        const size_t signs = static_cast<size_t>(std::count(header.begin(), header.end(), '&'));
        SCOPED_TRACE(length);
        EXPECT_EQ(bound(header), std::min(signs + 1, (length + 1) / 3));
    }
}

} // namespace

namespace {

// "f0=0&f1=1&..." with `count` pairs.
std::string pairs(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i ? "&f" : "f") + std::to_string(i) + "=" + std::to_string(i);
    }
    return out;
}

TEST(DecodeSizing, AValidBlockEndsWithRoomForItsFieldsAlone)
{
    // From its 15th field a decode counts the pairs ahead, in the next 16 KiB
    // or as far as it has read 32 times over, and the positions array (made
    // at the 16th field) and the index (at the 24th) grow to that count: a
    // header of up to 16 KiB (here about 1,700 fields) makes its array once
    // at its size, a larger one in a few steps that end at its size.
    // Counting one field later would make the array for 32 first.
    for (int count : {15, 16, 17, 31, 33, 40, 120, 240, 241, 1000, 5000, 40000}) {
        SCOPED_TRACE(count);
        HeapBlock in(pairs(count) + "\r\n");
        int32_t code = -1;
        velkMsg *msg = velkMsgDecode2(in.get(), &code);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->positions.room, count < fieldPositionsFrom ? fieldPositionsFrom - 1 : count);
        if (count >= nameIndexFrom) {
            // The smallest table that holds them.
            const size_t groups = msg->index.mask + 1;
            EXPECT_GE(msg->index.limit, static_cast<size_t>(count));
            EXPECT_TRUE(groups == 8 || groups / 2 * nameGroupSlots * 7 / 8 < static_cast<size_t>(count)) << groups;
        }
        velkMsgKill(msg);
    }
}

} // namespace
