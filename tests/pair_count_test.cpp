// SPDX-License-Identifier: MIT
// The bound on a header's pairs that a decode sizes its index by.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "heap_block.h"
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
