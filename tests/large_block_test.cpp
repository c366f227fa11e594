// SPDX-License-Identifier: MIT
// Blocks at the 4 GiB limit of an item's 32-bit length: sizes must not wrap.
// And, where the heap seam counts blocks, the most heap a decode takes per
// input byte.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef VELKMSG_FAULT_INJECTION
#include "fault.h"
#endif
#include "heap_block.h"
#include "msg_helpers.h"

namespace {

// A block of `size` bytes that reads as zero and costs no memory until written.
struct ZeroBlock {
    explicit ZeroBlock(size_t size) : size(size)
    {
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
        if (data) {
            // Huge pages (the shared zero page when read) spare a million faults.
            madvise(data, size, MADV_HUGEPAGE);
        }
    }
    ~ZeroBlock()
    {
        if (data) {
            munmap(data, size);
        }
    }
    ZeroBlock(const ZeroBlock &) = delete;
    ZeroBlock &operator=(const ZeroBlock &) = delete;
    size_t size;
    unsigned char *data;
};

TEST(LargeBlock, HeaderRunningToTheLastByteHasNoBody)
{
    // No CR LF: the header ends at the block's end, 2^32 - 1. Adding the two
    // bytes of CR LF to that offset must not wrap around to a tiny number.
    ZeroBlock block(UINT32_MAX);
    ASSERT_NE(block.data, nullptr);
    memcpy(block.data, "a=", 2); // the value stops at the first zero byte
    block.data[UINT32_MAX - 1] = '\r';
    item in{UINT32_MAX, block.data};
    int32_t code = -1;
    MsgPtr msg(velkMsgDecode2(&in, &code));
    ASSERT_NE(msg, nullptr) << code;
    EXPECT_EQ(fieldsOf(msg.get()), (Fields{{"a", ""}}));
    EXPECT_EQ(velkMsgGetBinaryFieldValue(msg.get()), nullptr);
}

TEST(LargeBlock, EncodingPastTheItemLimitIsRefused)
{
    // CR LF plus a body of 2^32 - 2 bytes is one byte too long for an item.
    ZeroBlock source(UINT32_MAX - 1);
    ASSERT_NE(source.data, nullptr);
    item body{UINT32_MAX - 1, source.data};
    MsgPtr msg(velkMsgNew());
    ASSERT_NE(msg, nullptr);
    if (velkMsgAddBinaryField(msg.get(), nullptr, &body) != 0) {
        GTEST_SKIP() << "not enough memory for a 4 GiB body";
    }
    EXPECT_EQ(velkMsgEncode(msg.get()), nullptr);
    ASSERT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, nullptr), 0);
    ItemPtr small(velkMsgEncode(msg.get()));
    EXPECT_EQ(bytesOf(small.get()), "\r\n") << "the message is unchanged and still encodes";
}

#ifdef VELKMSG_FAULT_INJECTION

// The bound velkmsg.h states under Memory: a decode's heap peaks below
// 1 KiB + 64 bytes per input byte, and from 64 KiB of input on below 32
// bytes per input byte.
constexpr int64_t fixedBytes = 1024;
constexpr int64_t perByte = 64;
constexpr size_t largeFrom = 64 * 1024;
constexpr int64_t perByteLarge = 32;

// The `i`th name of the shortest kind: one byte that stands for itself,
// then two of them, and so on, so that every pair is as short as it can be.
std::string shortestName(size_t i)
{
    std::vector<char> alphabet;
    for (int c = 1; c < 256; ++c) {
        if (c != '&' && c != '=' && c != '%' && c != '\r') {
            alphabet.push_back(static_cast<char>(c));
        }
    }
    std::string name;
    for (;;) {
        name += alphabet[i % alphabet.size()];
        i /= alphabet.size();
        if (i == 0) {
            return name;
        }
        --i;
    }
}

// The most library heap a decode of `input` holds at once.
int64_t peakOfDecode(std::string_view input)
{
    HeapBlock block(input);
    const int64_t before = heapFaultLiveBytes();
    heapFaultResetPeak();
    int32_t code = -1;
    MsgPtr msg(velkMsgDecode2(block.get(), &code));
    EXPECT_NE(msg, nullptr) << code;
    return heapFaultPeakBytes() - before;
}

void expectWithinTheBound(std::string_view what, std::string_view input)
{
    const int64_t peak = peakOfDecode(input);
    const auto bytes = static_cast<int64_t>(input.size());
    EXPECT_LE(peak, fixedBytes + perByte * bytes) << what << ", " << bytes << " bytes";
    if (input.size() >= largeFrom) {
        EXPECT_LE(peak, perByteLarge * bytes) << what << ", " << bytes << " bytes";
    }
}

// The dearest input per byte is the shortest pairs, `a=&b=&...`: a field
// costs the same whatever its size, about 100 bytes. Every count of them up to
// 300 fields, then 32 counts of them up to 1 MiB; and
// the other shapes, whose heap follows their size: long names and values,
// escapes, a body.
TEST(LargeBlock, DecodeHeapPerInputByteIsBounded)
{
    std::string pairs;
    for (size_t i = 0; i < 300; ++i) {
        pairs += (i ? "&" : "") + shortestName(i) + "=";
        expectWithinTheBound("shortest pairs", pairs);
    }
    // Past 64 KiB, at 32 field counts up to 1 MiB of pairs.
    std::vector<size_t> pairEnds;
    for (size_t i = 300; pairs.size() < (size_t{1} << 20); ++i) {
        pairs += "&" + shortestName(i) + "=";
        if (pairs.size() >= largeFrom) {
            pairEnds.push_back(pairs.size());
        }
    }
    for (size_t k = 1; k <= 32; ++k) {
        const size_t end = pairEnds[pairEnds.size() * k / 32 - 1];
        expectWithinTheBound("shortest pairs", std::string_view(pairs).substr(0, end));
    }
    std::string digits;
    for (size_t i = 0; digits.size() < (size_t{1} << 20); ++i) {
        digits += std::to_string(i) + "=&";
    }
    expectWithinTheBound("digits", digits + "\r\n");
    for (size_t size : {size_t{1}, size_t{100}, size_t{100000}, size_t{1} << 20}) {
        expectWithinTheBound("a long name", std::string(size, 'n') + "=");
        expectWithinTheBound("a long value", "a=" + std::string(size, 'v'));
        std::string escaped = "a=";
        for (size_t i = 0; i < size; ++i) {
            escaped += "%41";
        }
        expectWithinTheBound("escapes", escaped);
        expectWithinTheBound("a body", "a=1\r\n" + std::string(size, 'b'));
    }
    expectWithinTheBound("no field", "\r\n");
}

#endif

} // namespace
