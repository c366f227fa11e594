// SPDX-License-Identifier: MIT
// velkMsgDecodeWithReport: the same message, code and text as velkMsgDecode
// and velkMsgDecode2, the pair at fault and where it starts, and the limits,
// checked on the bytes before anything is allocated for the fields.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef VELKMSG_FAULT_INJECTION
#include "fault.h"
#endif
#include "heap_block.h"
#include "msg_helpers.h"

namespace {

// Shorthand for VELKMSG_NO_LIMIT, so a limits pair such as {none, 2} leaves the byte count open
// and allows at most two fields.
constexpr uint32_t none = VELKMSG_NO_LIMIT;

struct Reported {
    MsgPtr msg{nullptr};
    velkMsgDecodeReport report;
};

// Runs velkMsgDecodeWithReport once and returns the message and the report together. A null
// `limits` is passed in the first test, where the report must match the older decoders, which take
// no limits.
Reported decodeReporting(const item *in, const velkMsgDecodeLimits *limits)
{
    Reported out;
    // Fills the report with 'x' bytes so that a field the decoder leaves unwritten shows as 0x78
    // bytes rather than zero. The expected pair and offset of 0 on success therefore pass only if
    // the decoder writes them.
    std::memset(&out.report, 'x', sizeof out.report);
    out.msg.reset(velkMsgDecodeWithReport(in, limits, &out.report));
    return out;
}

// What the two older decoders give for the same input.
struct Older {
    MsgPtr msg{nullptr};
    int32_t code = -1;
    std::string text;
};

// Decodes `in` with velkMsgDecode2 for the code and velkMsgDecode for the message and text, and
// expects both to succeed or fail together. The text is kept only on failure, so after a success
// the report text is expected to be empty.
Older decodeBoth(const item *in)
{
    Older out;
    MsgPtr byCode(velkMsgDecode2(in, &out.code));
    // 1100 bytes is more than 1023 characters plus a terminator, so the cut at 1023 checked below
    // comes from the decoder and not from this buffer.
    char text[1100];
    std::memset(text, 'x', sizeof text);
    out.msg.reset(velkMsgDecode(in, text, sizeof text));
    // byCode is only compared against null here; its fields are not checked.
    EXPECT_EQ(byCode == nullptr, out.msg == nullptr);
    if (!out.msg) {
        out.text = text;
    }
    return out;
}

// Each case gives the 1-based number of the pair at fault and the byte offset where that pair
// starts, or 0 and 0 when the block decodes. For "a=1&bb=2&c=%g0", "a=1&" is 4 bytes and "bb=2&"
// is 5, so the third pair starts at 9. In "a%20b=1&a+b=2&a%20b=3", "+" is not a space, so the
// repeat is the third pair, at 8 + 6 = 14.
TEST(DecodeReport, SameResultAsTheOlderDecoders)
{
    const std::string longName(3000, 'n');
    struct Case {
        const char *what;
        std::string block;
        uint32_t pair;
        uint32_t offset;
    } cases[] = {
        {"fields and a body", "a=1%202&b_c=x%26y\r\nBIN", 0, 0},
        {"no fields", "\r\n", 0, 0},
        {"a closing \"&\"", "a=1&\r\n", 0, 0},
        {"missing \"=\" in the first pair", "a&b=2", 1, 0},
        {"an empty pair between two", "a=1&&b=2", 2, 4},
        {"an empty last pair before the header end", "a=1&&\r\n", 2, 4},
        {"a lone \"&\"", "&", 1, 0},
        {"a bad name escape", "a=1&b%zz=2", 2, 4},
        {"a bad value escape", "a=1&bb=2&c=%g0", 3, 9},
        {"an empty name", "a=1&=2", 2, 4},
        {"a repeated name: the repeat", "a=1&b=2&a=3\r\nx", 3, 8},
        {"a name repeated through escapes", "a%20b=1&a+b=2&a%20b=3", 3, 14},
        {"a repeated long name, cut in the text", longName + "=1&" + longName + "=2", 2,
         static_cast<uint32_t>(longName.size() + 3)},
        {"a fault in the body is no fault", "a=1\r\n&&=%zz", 0, 0},
        {"a raw zero ends a value, not the pair", std::string("a=1\0x&b=%zz", 11), 2, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeapBlock in(c.block);
        const Older want = decodeBoth(in.get());
        const Reported got = decodeReporting(in.get(), nullptr);
        EXPECT_EQ(got.report.code, want.code);
        EXPECT_EQ(std::string(got.report.text), want.text);
        // The pair and offset are set only by the reporting decoder, so they are checked against
        // the table and not against the older decoders.
        EXPECT_EQ(got.report.pair, c.pair);
        EXPECT_EQ(got.report.offset, c.offset);
        ASSERT_EQ(got.msg == nullptr, want.msg == nullptr);
        if (got.msg) {
            EXPECT_EQ(fieldsOf(got.msg.get()), fieldsOf(want.msg.get()));
            EXPECT_EQ(bodyOf(got.msg.get()), bodyOf(want.msg.get()));
        }
        // Without a report the decode is the same.
        MsgPtr alone(velkMsgDecodeWithReport(in.get(), nullptr, nullptr));
        EXPECT_EQ(alone == nullptr, want.msg == nullptr);
    }
    const std::string text = "Could not add field " + longName;
    // cases[12] is the repeated 3000-byte name; its report text must be cut to 1023 characters,
    // the same cut the older decoder makes.
    HeapBlock in(cases[12].block);
    EXPECT_EQ(std::string(decodeReporting(in.get(), nullptr).report.text), text.substr(0, 1023));
}

// A null item, a zero length and null data each give VELKMSG_ERR_INPUT with pair and offset 0,
// even under limits {0, 0}. The input check therefore comes before either limit.
TEST(DecodeReport, InputNotABlock)
{
    unsigned char byte = 'a';
    const item empty{0, &byte};
    const item noData{5, nullptr};
    const velkMsgDecodeLimits tight{0, 0};
    for (const item *in : {static_cast<const item *>(nullptr), &empty, &noData}) {
        for (const velkMsgDecodeLimits *limits : {static_cast<const velkMsgDecodeLimits *>(nullptr), &tight}) {
            const Reported got = decodeReporting(in, limits);
            EXPECT_EQ(got.msg, nullptr);
            EXPECT_EQ(got.report.code, VELKMSG_ERR_INPUT);
            EXPECT_STREQ(got.report.text, "invalid message body");
            EXPECT_EQ(got.report.pair, 0u);
            EXPECT_EQ(got.report.offset, 0u);
        }
    }
}

// The byte limit covers the whole block, body included: "a=1&b=2\r\nbody" is 13 bytes. It is
// checked before any pair is looked at, so "=1&b\r\nbody" (10 bytes) under a limit of 9 reports
// the limit, not the empty name. Pairs are counted across the whole header before any is decoded.
// For "=1&b=%zz&c=3&d=4" with 3 allowed, the fourth pair at 3 + 6 + 4 = 13 is reported ahead of
// the bad first pair. An "&" that ends the header starts no pair, but an empty pair between two
// "&" counts.
TEST(DecodeReport, LimitsTable)
{
    struct Case {
        const char *what;
        std::string block;
        velkMsgDecodeLimits limits;
        int32_t code;
        uint32_t pair;
        uint32_t offset;
    } cases[] = {
        {"no limits", "a=1&b=2\r\nbody", {none, none}, VELKMSG_OK, 0, 0},
        {"bytes: at the limit", "a=1&b=2\r\nbody", {13, none}, VELKMSG_OK, 0, 0},
        {"bytes: one past", "a=1&b=2\r\nbody", {12, none}, VELKMSG_ERR_LIMIT, 0, 0},
        {"bytes: one past, with a bad pair", "=1&b\r\nbody", {9, none}, VELKMSG_ERR_LIMIT, 0, 0},
        {"bytes and fields: the bytes are looked at first", "a=1&b=2&c=3", {10, 1}, VELKMSG_ERR_LIMIT, 0, 0},
        {"fields: at the limit", "a=1&b=2&c=3\r\n", {none, 3}, VELKMSG_OK, 0, 0},
        {"fields: one past", "a=1&b=2&c=3\r\n", {none, 2}, VELKMSG_ERR_LIMIT, 3, 8},
        {"fields: none allowed, one pair", "a=1", {none, 0}, VELKMSG_ERR_LIMIT, 1, 0},
        {"fields: none allowed, an empty header", "\r\nbody", {none, 0}, VELKMSG_OK, 0, 0},
        {"fields: a closing \"&\" starts no pair", "a=1&b=2&\r\n", {none, 2}, VELKMSG_OK, 0, 0},
        {"fields: a closing \"&\" at the block's end", "a=1&b=2&", {none, 2}, VELKMSG_OK, 0, 0},
        {"fields: \"&\" in the body counts for nothing", "a=1\r\n&&&&&&", {none, 1}, VELKMSG_OK, 0, 0},
        {"fields: CR LF in the body counts for nothing", "a=1\r\nb=2\r\nc=3&d=4", {none, 1}, VELKMSG_OK, 0, 0},
        {"fields: a lone CR is no header end", "a=1&\rb=2\r\n", {none, 1}, VELKMSG_ERR_LIMIT, 2, 4},
        {"fields: a CR at the block's end", "a=1&b\r", {none, 1}, VELKMSG_ERR_LIMIT, 2, 4},
        {"fields: empty pairs count", "&&", {none, 1}, VELKMSG_ERR_LIMIT, 2, 1},
        {"fields: empty pairs within the limit fail as such", "&&", {none, 2}, VELKMSG_ERR_MISSING_EQUALS, 1, 0},
        {"fields: the limit wins over an earlier bad pair", "=1&b=%zz&c=3&d=4", {none, 3}, VELKMSG_ERR_LIMIT, 4,
         13},
        {"fields: the limit wins over a later bad pair", "a=1&b=2&=3&a=4", {none, 2}, VELKMSG_ERR_LIMIT, 3, 8},
        {"fields: the limit wins over a repeated name", "a=1&a=2&a=3", {none, 2}, VELKMSG_ERR_LIMIT, 3, 8},
        {"fields: a bad pair within the limit", "a=1&=2&c=3", {none, 3}, VELKMSG_ERR_EMPTY_NAME, 2, 4},
        {"fields: the limit at the block's length", "&&&", {none, 3}, VELKMSG_ERR_MISSING_EQUALS, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeapBlock in(c.block);
        const Reported got = decodeReporting(in.get(), &c.limits);
        EXPECT_EQ(got.report.code, c.code);
        EXPECT_EQ(got.report.pair, c.pair);
        EXPECT_EQ(got.report.offset, c.offset);
        // A message comes back exactly when the code is VELKMSG_OK.
        EXPECT_EQ(got.msg == nullptr, c.code != VELKMSG_OK);
        // A refusal over a limit has its own text. Every other outcome must match the older
        // decoders in both code and text.
        if (c.code == VELKMSG_ERR_LIMIT) {
            EXPECT_STREQ(got.report.text, "message over decode limit");
        } else {
            // Within the limits the decode is the older decoders'.
            const Older want = decodeBoth(in.get());
            EXPECT_EQ(got.report.code, want.code);
            EXPECT_EQ(std::string(got.report.text), want.text);
        }
    }
}

// Pairs of many lengths, lone CRs among them, so that the "&" signs and the
// header end fall everywhere in the 16-byte steps the count may take: every
// limit from 0 to one past the pairs.
TEST(DecodeReport, EveryFieldLimitOverPairsOfEveryLength)
{
    // Builds 70 pairs "k<i>=" followed by i % 37 bytes, which are CR when i is a multiple of 5 and
    // 'v' otherwise. `starts` records where each pair begins. For example, "k0=" is 3 bytes, so
    // after its "&" the pair "k1=v" starts at 4.
    std::string block;
    std::vector<uint32_t> starts;
    for (size_t i = 0; i < 70; ++i) {
        block += i ? "&" : "";
        starts.push_back(static_cast<uint32_t>(block.size()));
        block += "k" + std::to_string(i) + "=" + std::string(i % 37, i % 5 == 0 ? '\r' : 'v');
    }
    // The three endings are: the block's end, a header end followed by a body of "&" signs that
    // must not count, and a closing "&" that starts no pair.
    for (const std::string &end : {std::string(), std::string("\r\n&&&&&&&&&&&&&&&&&&&&"), std::string("&")}) {
        SCOPED_TRACE("ending in \"" + end + "\"");
        HeapBlock in(block + end);
        // Limits run from 0 to 71, one past the 70 pairs.
        for (uint32_t most = 0; most <= starts.size() + 1; ++most) {
            SCOPED_TRACE(std::to_string(most) + " fields at most");
            const velkMsgDecodeLimits limits{none, most};
            const Reported got = decodeReporting(in.get(), &limits);
            // Under a limit of `most`, the first pair refused is number most + 1, and it starts at
            // starts[most].
            if (most < starts.size()) {
                EXPECT_EQ(got.report.code, VELKMSG_ERR_LIMIT);
                EXPECT_EQ(got.report.pair, most + 1);
                EXPECT_EQ(got.report.offset, starts[most]);
            } else {
                // At 70 or 71 fields allowed, the block decodes and every pair becomes a field.
                ASSERT_NE(got.msg, nullptr) << got.report.text;
                EXPECT_EQ(velkMsgGetFieldCount(got.msg.get()), static_cast<int32_t>(starts.size()));
            }
        }
    }
}

// A block refused for its field count is read no further than the pair past
// the limit, and one refused for its size not at all: bytes past those are
// in pages that cannot be read.
TEST(DecodeReport, ARefusedBlockIsNotReadPastItsFault)
{
    // Maps four pages and fills them with "&", then puts three pairs at the start and makes the
    // last three pages unreadable. The item claims all four pages, so any read past the first page
    // crashes the test.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *area = static_cast<unsigned char *>(
        mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    std::memset(area, '&', 4 * page);
    const char pairs[] = "a=1&b=2&c=3&";
    std::memcpy(area, pairs, sizeof pairs - 1);
    ASSERT_EQ(mprotect(area + page, 3 * page, PROT_NONE), 0);
    const item in{static_cast<uint32_t>(4 * page), area};

    // With two fields allowed, the decoder must stop at the third pair, at offset 8, and never
    // reach the protected pages that would otherwise be counted as empty pairs.
    const velkMsgDecodeLimits fields{none, 2};
    Reported got = decodeReporting(&in, &fields);
    EXPECT_EQ(got.report.code, VELKMSG_ERR_LIMIT);
    EXPECT_EQ(got.report.pair, 3u);
    EXPECT_EQ(got.report.offset, 8u);

    // This block lies wholly in unreadable pages and is three pages long against a one-page byte
    // limit. It can only be refused by its length, without any byte being read.
    const item unreadable{static_cast<uint32_t>(3 * page), area + page};
    const velkMsgDecodeLimits bytes{static_cast<uint32_t>(page), none};
    got = decodeReporting(&unreadable, &bytes);
    EXPECT_EQ(got.report.code, VELKMSG_ERR_LIMIT);
    EXPECT_EQ(got.report.pair, 0u);
    munmap(area, 4 * page);
}

#ifdef VELKMSG_FAULT_INJECTION

// A block over a limit is refused before the message is made: no allocation
// at all, whatever the block holds. At the limit the same block decodes.
TEST(DecodeReport, ARefusedBlockAllocatesNothing)
{
    // Builds 5000 pairs "f<i>=v" and a body, so that a block within the limits needs many
    // allocations to decode.
    std::string many;
    for (int i = 0; i < 5000; ++i) {
        many += (i ? "&f" : "f") + std::to_string(i) + "=v";
    }
    const std::string block = many + "\r\nbody";
    HeapBlock in(block);
    const auto size = static_cast<uint32_t>(block.size());
    const struct {
        const char *what;
        velkMsgDecodeLimits limits;
        bool refused;
    } cases[] = {
        {"one byte past", {size - 1, none}, true},
        {"at the byte limit", {size, none}, false},
        {"one field past", {none, 4999}, true},
        {"at the field limit", {none, 5000}, false},
        {"the first pair past", {none, 0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t live = heapFaultLiveBlocks();
        heapFaultArm(0);
        velkMsgDecodeReport report;
        MsgPtr msg(velkMsgDecodeWithReport(in.get(), &c.limits, &report));
        const uint64_t attempts = heapFaultAttempts();
        EXPECT_EQ(msg == nullptr, c.refused);
        EXPECT_EQ(report.code, c.refused ? VELKMSG_ERR_LIMIT : VELKMSG_OK);
        if (c.refused) {
            // For a refused block, no allocation may be attempted and the count of live blocks
            // must not change.
            EXPECT_EQ(attempts, 0u);
            EXPECT_EQ(heapFaultLiveBlocks(), live);
        } else {
            // For a block within the limits, at least one attempt shows that the counter sees the
            // decoder's allocations, so a zero count on a refusal means something.
            EXPECT_GT(attempts, 0u);
        }
    }
}

#endif

} // namespace
