// SPDX-License-Identifier: MIT
// Every allocation an operation makes is made to fail in turn: that one alone,
// and then, as when memory stays exhausted, that one and every one after it.
// At each one the operation must either fail as documented, leaving the
// message exactly as it was and nothing allocated behind, or complete
// correctly. The loops do not assume how many allocations an operation makes
// or which one fails where.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "decode_allocations.h"
#include "fault.h"
#include "heap_block.h"
#include "msg_helpers.h"

namespace {

// More attempts than any operation here needs; a loop that reaches it is stuck.
constexpr uint64_t maxAttempts = 100000;

struct Snapshot {
    Fields fields;
    std::pair<bool, std::string> body;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshotOf(const velkMsg *msg)
{
    return {fieldsOf(msg), bodyOf(msg)};
}

void PrintTo(const Snapshot &s, std::ostream *os)
{
    *os << s.fields.size() << " fields, " << (s.body.first ? "body of " : "no body")
        << (s.body.first ? std::to_string(s.body.second.size()) + " bytes" : "");
}

// How allocations fail: the `n`th alone, or the `n`th and every one after it.
enum class Exhaustion { once, persistent };
constexpr Exhaustion exhaustions[] = {Exhaustion::once, Exhaustion::persistent};

std::string describe(Exhaustion mode)
{
    return mode == Exhaustion::once ? "one allocation fails" : "every allocation from one on fails";
}

// Runs `call` with the `n`th allocation from now failing, alone or with every
// one after it; whether it failed one.
template <class Call>
bool withFailureAt(uint64_t n, Call call, Exhaustion mode = Exhaustion::once)
{
    if (mode == Exhaustion::once) {
        heapFaultArm(n);
    } else {
        heapFaultArmFrom(n);
    }
    call();
    bool injected = heapFaultInjected() != 0;
    heapFaultDisarm();
    return injected;
}

// A message built from `fields` and, when given, `body`.
MsgPtr build(const Fields &fields, const std::string *body = nullptr)
{
    MsgPtr msg(velkMsgNew());
    for (const auto &[name, value] : fields) {
        EXPECT_EQ(velkMsgAddField(msg.get(), name.c_str(), value.c_str()), 0);
    }
    if (body) {
        item it = itemOver(*body);
        EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &it), 0);
    }
    return msg;
}

Fields numberedFields(int count, size_t valueSize)
{
    Fields fields;
    for (int i = 0; i < count; ++i) {
        fields.emplace_back("field " + std::to_string(i), std::string(valueSize, static_cast<char>('a' + i % 26)));
    }
    return fields;
}

// Drives `op` on a fresh message from `make` with each allocation failing in
// turn. `after` is the message a success leaves. Returns how many runs failed.
int checkMessageOperation(const std::function<MsgPtr()> &make,
                          const std::function<int32_t(velkMsg *)> &op, const Snapshot &after,
                          Exhaustion mode)
{
    int failures = 0;
    for (uint64_t n = 1; n <= maxAttempts; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const int64_t baseline = heapFaultLiveBlocks();
        bool injected = false;
        {
            MsgPtr msg = make();
            const Snapshot before = snapshotOf(msg.get());
            const int64_t live = heapFaultLiveBlocks();
            int32_t rc = 0;
            injected = withFailureAt(n, [&] { rc = op(msg.get()); }, mode);
            if (rc == 0) {
                EXPECT_EQ(snapshotOf(msg.get()), after);
            } else {
                failures++;
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(heapFaultLiveBlocks(), live) << "a failed operation left blocks behind";
                EXPECT_EQ(snapshotOf(msg.get()), before) << "a failed operation changed the message";
            }
            if (!injected) {
                EXPECT_EQ(rc, 0) << "the operation fails without any allocation failing";
            }
        }
        EXPECT_EQ(heapFaultLiveBlocks(), baseline) << "blocks outlive the message";
        if (!injected || ::testing::Test::HasFatalFailure()) {
            return failures;
        }
    }
    ADD_FAILURE() << "the operation still allocates after " << maxAttempts << " attempts";
    return failures;
}

// The same under both kinds of exhaustion; how many runs failed under each
// must agree on whether the operation allocates at all.
int checkMessageOperation(const std::function<MsgPtr()> &make,
                          const std::function<int32_t(velkMsg *)> &op, const Snapshot &after)
{
    int failures[2] = {0, 0};
    for (Exhaustion mode : exhaustions) {
        SCOPED_TRACE(describe(mode));
        failures[mode == Exhaustion::persistent] = checkMessageOperation(make, op, after, mode);
    }
    EXPECT_EQ(failures[0] > 0, failures[1] > 0);
    return failures[0];
}

TEST(AllocationFailure, New)
{
    for (Exhaustion mode : exhaustions) {
    SCOPED_TRACE(describe(mode));
    int failures = 0;
    for (uint64_t n = 1; n <= maxAttempts; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const int64_t live = heapFaultLiveBlocks();
        velkMsg *msg = nullptr;
        bool injected = withFailureAt(n, [&] { msg = velkMsgNew(); }, mode);
        if (!msg) {
            failures++;
            EXPECT_EQ(heapFaultLiveBlocks(), live);
        } else {
            EXPECT_EQ(snapshotOf(msg), Snapshot{});
            velkMsgKill(msg);
            EXPECT_EQ(heapFaultLiveBlocks(), live);
        }
        if (!injected) {
            EXPECT_NE(msg, nullptr);
            break;
        }
    }
    EXPECT_GT(failures, 0);
    }
}

TEST(AllocationFailure, AddField)
{
    const Fields small = {{"a", "1"}, {"b", ""}, {"c", "x y"}};
    struct Case {
        const char *what;
        Fields start;
        std::string name, value;
        // Whether it allocates: a short field of a small message goes into
        // the message's own block, others into a chunk that may have room.
        enum { no, yes, either } allocates;
    } cases[] = {
        {"to a small message", small, "new", "value", Case::no},
        {"with an empty name and value", small, "", "", Case::no},
        {"as the field that takes the first chunk of list nodes", numberedFields(7, 3), "new", "value", Case::yes},
        {"with long strings", small, std::string(700, 'n'), std::string(3000, 'v'), Case::yes},
        {"to a large message", numberedFields(300, 3), "new", "value", Case::either},
        {"as the first field of a new chunk", numberedFields(12, 3), "new", "value", Case::yes},
        // The add that makes the positions array (its copy no longer fits in
        // the message's block either), the one that makes the name index
        // (with the stand-in list, also the first node of its second chunk),
        // and one that must grow it.
        {"as the field that makes the positions array", numberedFields(15, 3), "new", "value", Case::yes},
        {"as the field that makes the index", numberedFields(23, 3), "new", "value", Case::yes},
        // 8 fields of 64 bytes fill the message's own area and 15 a chunk:
        // the field takes a new chunk, then the index's allocation may fail.
        {"as the field that takes a chunk and makes the index", numberedFields(23, 25), "new", std::string(40, 'w'),
         Case::yes},
        {"as the field that grows the index", numberedFields(512, 1), "new", "value", Case::yes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot after{c.start, {false, ""}};
        after.fields.emplace_back(c.name, c.value);
        int failures = checkMessageOperation(
            [&] { return build(c.start); },
            [&](velkMsg *msg) { return velkMsgAddField(msg, c.name.c_str(), c.value.c_str()); },
            after);
        if (c.allocates != Case::either) {
            EXPECT_EQ(failures > 0, c.allocates == Case::yes);
        }
    }
}

TEST(AllocationFailure, SetField)
{
    const Fields small = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const Fields large = numberedFields(300, 3);
    const std::string longValue(3000, 'v');
    struct Case {
        const char *what;
        Fields start;
        std::string name, value;
    } cases[] = {
        {"a present name of a small message, a longer value", small, "b", "a longer value"},
        {"a present name, a value of its own block", small, "b", longValue},
        {"a present name whose value had its own block", {{"a", "1"}, {"b", longValue}}, "b", "short"},
        {"a present name of a large message", large, "field 150", "new"},
        {"a present name of a large message, a value of its own block", large, "field 150", longValue},
        {"an absent name: appended", small, "new", "value"},
        {"an absent name of a large message: appended", large, "new", "value"},
        {"an absent name, as the field that makes the index", numberedFields(23, 3), "new", "value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot after{c.start, {false, ""}};
        bool present = false;
        for (auto &field : after.fields) {
            if (field.first == c.name) {
                field.second = c.value;
                present = true;
            }
        }
        if (!present) {
            after.fields.emplace_back(c.name, c.value);
        }
        checkMessageOperation([&] { return build(c.start); },
                              [&](velkMsg *msg) { return velkMsgSetField(msg, c.name.c_str(), c.value.c_str()); },
                              after);
    }
}

TEST(AllocationFailure, RemoveField)
{
    const Fields small = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const Fields large = numberedFields(300, 3);
    struct Case {
        const char *what;
        Fields start;
        size_t removed;
    } cases[] = {
        {"the middle of a small message", small, 1},
        {"the first of a small message", small, 0},
        {"the middle of a large message", large, 150},
        {"the last of a large message", large, 299},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot after{c.start, {false, ""}};
        const std::string name = c.start[c.removed].first;
        after.fields.erase(after.fields.begin() + static_cast<ptrdiff_t>(c.removed));
        checkMessageOperation([&] { return build(c.start); },
                              [&](velkMsg *msg) { return velkMsgAddField(msg, name.c_str(), nullptr); },
                              after);
    }
}

TEST(AllocationFailure, SetAndRemoveBody)
{
    const Fields fields = {{"a", "1"}};
    for (const std::string &body : {std::string("BIN"), std::string(), std::string(5000, '\0')}) {
        SCOPED_TRACE("body of " + std::to_string(body.size()) + " bytes");
        int failures = checkMessageOperation(
            [&] { return build(fields); },
            [&](velkMsg *msg) {
                item it = itemOver(body);
                return velkMsgAddBinaryField(msg, nullptr, &it);
            },
            Snapshot{fields, {true, body}});
        EXPECT_GT(failures, 0) << "setting a body copies it, so it can run out of memory";

        checkMessageOperation([&] { return build(fields, &body); },
                              [](velkMsg *msg) { return velkMsgAddBinaryField(msg, nullptr, nullptr); },
                              Snapshot{fields, {false, ""}});
    }
}

TEST(AllocationFailure, Encode)
{
    const std::string body(700, 'B');
    struct Case {
        const char *what;
        Fields fields;
        const std::string *body;
    } cases[] = {
        {"a small message", {{"a", "1 2"}, {"b_c", "x&y"}, {"e", ""}}, &body},
        {"a message longer than 512 bytes", numberedFields(40, 30), nullptr},
        {"a long message with a body", numberedFields(40, 30), &body},
        {"an empty message", {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t baseline = heapFaultLiveBlocks();
        {
            MsgPtr msg = build(c.fields, c.body);
            const Snapshot before = snapshotOf(msg.get());
            ItemPtr reference(velkMsgEncode(msg.get()));
            ASSERT_NE(reference, nullptr);
            const std::string expected = bytesOf(reference.get());
            reference.reset();
            for (Exhaustion mode : exhaustions) {
            SCOPED_TRACE(describe(mode));
            int failures = 0;
            for (uint64_t n = 1; n <= maxAttempts; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
                const int64_t live = heapFaultLiveBlocks();
                item *out = nullptr;
                bool injected = withFailureAt(n, [&] { out = velkMsgEncode(msg.get()); }, mode);
                if (out) {
                    EXPECT_EQ(bytesOf(out), expected);
                    itemKill(out);
                } else {
                    failures++;
                }
                EXPECT_EQ(heapFaultLiveBlocks(), live) << "encoding left blocks behind";
                EXPECT_EQ(snapshotOf(msg.get()), before) << "encoding changed the message";
                if (!injected) {
                    EXPECT_NE(out, nullptr);
                    break;
                }
            }
            EXPECT_GT(failures, 0);
            }
        }
        EXPECT_EQ(heapFaultLiveBlocks(), baseline);
    }
}

// Decodes the encoding of `fields` and `body` with each allocation in turn
// failing: each failure is reported with exactly the code, and for code 6
// exactly the name, that belongs to the allocation that failed. `codes`: the
// codes that must occur (a field's add allocates only now and then: the list
// takes its nodes from chunks, the index grows by doubling).
// `from`: the first allocation to fail (a large decode is checked in its
// last part only); `upTo`: the last, 0 for all.
void decodeWithEachAllocationFailing(const Fields &fields, const std::string &body, const std::set<int32_t> &codes,
                                     uint64_t from = 1, uint64_t upTo = 0)
{
    MsgPtr source = build(fields, &body);
    ItemPtr encoded(velkMsgEncode(source.get()));
    ASSERT_NE(encoded, nullptr);
    const Snapshot expected = snapshotOf(source.get());
    source.reset();
    const std::string input = bytesOf(encoded.get());
    encoded.reset();
    HeapBlock wire(input);
    std::vector<std::string> names;
    for (const auto &field : fields) {
        names.push_back(field.first);
    }
    DecodeAllocations allocations(input, names);

    for (Exhaustion mode : exhaustions) {
    SCOPED_TRACE(describe(mode));
    // A decode ends at its first failed allocation, so the code is that
    // allocation's whether or not memory stays exhausted.
    std::set<int32_t> codesSeen;
    for (uint64_t n = from; n <= (upTo ? upTo : maxAttempts); ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const int64_t live = heapFaultLiveBlocks();
        int32_t code = -1;
        velkMsg *byCode = nullptr;
        bool injected = withFailureAt(n, [&] { byCode = velkMsgDecode2(wire.get(), &code); }, mode);
        char text[256];
        memset(text, 'Z', sizeof text);
        velkMsg *byText = nullptr;
        bool injectedToo =
            withFailureAt(n, [&] { byText = velkMsgDecode(wire.get(), text, sizeof text); }, mode);
        EXPECT_EQ(injected, injectedToo) << "both decoders share one parse";
        velkMsgDecodeReport report;
        velkMsg *byReport = nullptr;
        EXPECT_EQ(withFailureAt(n, [&] { byReport = velkMsgDecodeWithReport(wire.get(), nullptr, &report); }, mode),
                  injected)
            << "the report's decode shares the parse too";
        EXPECT_EQ(byReport == nullptr, byCode == nullptr);
        velkMsgKill(byReport);
        if (injected) {
            const DecodeFailure want = allocations.at(n);
            EXPECT_EQ(byCode, nullptr);
            EXPECT_EQ(byText, nullptr);
            EXPECT_EQ(code, want.code);
            EXPECT_EQ(std::string(text), want.text().substr(0, sizeof text - 1));
            EXPECT_EQ(report.code, want.code);
            EXPECT_EQ(report.text, want.text().substr(0, sizeof report.text - 1));
            // The message and the body lie in no pair; a field's block or
            // its add in the pair that needed it.
            EXPECT_EQ(report.pair == 0, want.code == VELKMSG_ERR_MEMORY);
            EXPECT_EQ(report.pair, want.code == VELKMSG_ERR_MEMORY ? 0 : allocations.pairAt(n));
            codesSeen.insert(code);
        } else {
            EXPECT_EQ(code, 0);
            ASSERT_NE(byCode, nullptr);
            ASSERT_NE(byText, nullptr);
            EXPECT_EQ(snapshotOf(byCode), expected);
            EXPECT_EQ(snapshotOf(byText), expected);
            EXPECT_EQ(text[0], 'Z') << "the text buffer is untouched on success";
            EXPECT_EQ(report.code, VELKMSG_OK);
            EXPECT_STREQ(report.text, "");
        }
        velkMsgKill(byCode);
        velkMsgKill(byText);
        EXPECT_EQ(heapFaultLiveBlocks(), live) << "decoding left blocks behind";
        EXPECT_EQ(bytesOf(wire.get()), input) << "decoding changed its input";
        if (!injected) {
            break;
        }
    }
    EXPECT_EQ(codesSeen, codes);
    }
}

TEST(AllocationFailure, Decode)
{
    const std::string body = "BODY\r\nwith CR LF\0and zero";
    decodeWithEachAllocationFailing({{"a", "1 2"}, {"b_c", "x&y"}, {"empty", ""}, {"x=y", "=%"},
                                     {"long", std::string(600, '~')}},
                                    body, {VELKMSG_ERR_MEMORY, VELKMSG_ERR_NAME});
    // Enough fields for the name index to be made and grown.
    Fields many;
    for (int i = 0; i < 300; ++i) {
        many.emplace_back("f" + std::to_string(i), std::string(static_cast<size_t>(i % 7), 'v'));
    }
    // The message, every field's block, the adds that take a chunk of list
    // nodes or make or grow the index, and the body.
    decodeWithEachAllocationFailing(many, body, {VELKMSG_ERR_MEMORY, VELKMSG_ERR_NAME, VELKMSG_ERR_ADD_FIELD});
}

TEST(AllocationFailure, DecodeOfALargeMessage)
{
    // Past a few thousand fields the decoder reads each pair one pair ahead
    // of its add; the allocations around field 8,193, whose add grows the
    // index, must still fail with exactly their own code and name.
    Fields many;
    for (int i = 0; i < 8300; ++i) {
        many.emplace_back("f" + std::to_string(i), "v");
    }
    auto attemptsOfFirst = [&](size_t count) {
        MsgPtr msg = build(Fields(many.begin(), many.begin() + static_cast<ptrdiff_t>(count)));
        ItemPtr encoded(velkMsgEncode(msg.get()));
        std::string bytes = bytesOf(encoded.get());
        HeapBlock block(bytes.substr(0, bytes.size() - 2)); // no CR LF: as a prefix of the whole
        int32_t code = -1;
        heapFaultArm(0);
        velkMsgKill(velkMsgDecode2(block.get(), &code));
        return heapFaultAttempts();
    };
    decodeWithEachAllocationFailing(many, "", {VELKMSG_ERR_NAME, VELKMSG_ERR_ADD_FIELD}, attemptsOfFirst(8180) + 1,
                                    attemptsOfFirst(8200));
}

TEST(AllocationFailure, SeamCountsBlocks)
{
    // The counts the loops above rely on: a message and its parts are seen
    // taken and given back, and an armed failure is reported once.
    const int64_t live = heapFaultLiveBlocks();
    MsgPtr msg(velkMsgNew());
    velkMsgAddField(msg.get(), "a", "1");
    EXPECT_GT(heapFaultLiveBlocks(), live);
    EXPECT_FALSE(withFailureAt(1000000, [&] { velkMsgAddField(msg.get(), "b", "2"); }));
    // A long field takes a block of its own.
    EXPECT_TRUE(withFailureAt(1, [&] { velkMsgAddField(msg.get(), "c", std::string(200, '3').c_str()); }));
    msg.reset();
    EXPECT_EQ(heapFaultLiveBlocks(), live);
    // Armed from the third attempt on: the first item (a block for the item,
    // one for its bytes) is made, and nothing after it.
    heapFaultArmFrom(3);
    item *first = itemNew("a", 1);
    item *second = itemNew("b", 1);
    item *third = itemNew("c", 1);
    EXPECT_TRUE(heapFaultInjected());
    heapFaultDisarm();
    item *fourth = itemNew("d", 1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    itemKill(first);
    itemKill(fourth);
    EXPECT_EQ(heapFaultLiveBlocks(), live);
}

} // namespace
