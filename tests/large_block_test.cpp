// SPDX-License-Identifier: MIT
// Blocks at the 4 GiB limit of an item's 32-bit length: sizes must not wrap.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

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

} // namespace
