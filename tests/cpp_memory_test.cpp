// SPDX-License-Identifier: MIT
// The C++ layer when memory runs out, in the library (through the heap seam)
// or in the layer itself (its own copies, through its own nothrow new),
// and where the layer takes memory at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault.h"
#include "velkmsg.hpp"

namespace {

// The layer's own allocations are its `new (std::nothrow)` copies: a view's
// text (an array), a failure's report (an object).
int nothrowNews = 0;
bool failNothrowNews = false;

} // namespace

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    ++nothrowNews;
    if (failNothrowNews) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    ++nothrowNews;
    if (failNothrowNews) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using namespace std::string_view_literals;
using velkmsg::AddStatus;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// More attempts than any operation here needs; a loop that reaches it is stuck.
constexpr uint64_t maxAttempts = 100000;

Pairs pairsOf(const velkmsg::Message &msg)
{
    Pairs out;
    for (velkmsg::Field f : msg.fields()) {
        out.emplace_back(f.name, f.value);
    }
    return out;
}

velkmsg::Message messageOf(const Pairs &fields)
{
    velkmsg::Message msg;
    for (const auto &[name, value] : fields) {
        EXPECT_TRUE(msg.add(name, value)) << name;
    }
    return msg;
}

// The layer's own allocations during `call`, made to fail when `fail` is set.
template <class Call>
int layerAllocations(Call call, bool fail = false)
{
    nothrowNews = 0;
    failNothrowNews = fail;
    call();
    failNothrowNews = false;
    return nothrowNews;
}

// Runs `call` with every allocation of the library from the `n`th from now
// on failing; whether it failed one.
template <class Call>
bool withLibraryFailingFrom(uint64_t n, Call call)
{
    heapFaultArmFrom(n);
    call();
    const bool injected = heapFaultInjected() != 0;
    heapFaultDisarm();
    return injected;
}

// Runs `call` with the library's `n`th allocation from now failing; whether
// it failed one.
template <class Call>
bool withLibraryFailureAt(uint64_t n, Call call)
{
    heapFaultArm(n);
    call();
    const bool injected = heapFaultInjected() != 0;
    heapFaultDisarm();
    return injected;
}

// A view shorter than the 128-byte buffer is copied onto the stack; from 128
// bytes on, onto the heap, once.
TEST(CppMemory, ViewsUpTo127BytesStayOffTheHeap)
{
    const std::string source(400, 'q');
    const struct {
        std::size_t size;
        int copies;
    } cases[] = {{0, 0}, {1, 0}, {127, 0}, {128, 1}, {129, 1}, {300, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string_view view = std::string_view(source).substr(0, c.size);
        velkmsg::Message msg;
        EXPECT_EQ(layerAllocations([&] { EXPECT_TRUE(msg.add(view, "v")); }), c.copies);
        EXPECT_EQ(layerAllocations([&] { EXPECT_EQ(msg.find(view), "v"); }), c.copies);
        EXPECT_EQ(layerAllocations([&] { EXPECT_TRUE(msg.contains(view)); }), c.copies);
        EXPECT_EQ(layerAllocations([&] { EXPECT_TRUE(msg.remove(view)); }), c.copies);
        EXPECT_EQ(layerAllocations([&] { EXPECT_TRUE(msg.add("n", view)); }), c.copies);
        // A const char * and a std::string are handed over as they are.
        const std::string owned(view);
        EXPECT_EQ(layerAllocations([&] { EXPECT_TRUE(msg.add(owned.c_str(), owned)); }), 0);
    }
}

// When the layer's own copy cannot be made, the operation fails as out of
// memory and changes nothing.
TEST(CppMemory, ACopyThatCannotBeMadeIsOutOfMemory)
{
    const std::string longText(200, 'l');
    const std::string_view longView(longText);
    velkmsg::Message msg = messageOf({{"a", "1"}, {longText, "2"}, {"c", longText}});
    const Pairs before = pairsOf(msg);

    layerAllocations(
        [&] {
            EXPECT_EQ(msg.add(longView, "x"), AddStatus::outOfMemory);
            EXPECT_EQ(msg.add("x", longView), AddStatus::outOfMemory);
            EXPECT_EQ(msg.set(longView, "x"), AddStatus::outOfMemory);
            EXPECT_EQ(msg.set("c", longView), AddStatus::outOfMemory);
            EXPECT_FALSE(msg.remove(longView));
            EXPECT_FALSE(msg.find(longView));
            EXPECT_FALSE(msg.contains(longView));
        },
        true);
    EXPECT_EQ(pairsOf(msg), before);
}

// Without memory for its copy of the failure's report, a result still has
// the exact code, and an empty text, no place.
TEST(CppMemory, AFailureTextThatCannotBeKeptLeavesTheCode)
{
    int copies = layerAllocations(
        [] {
            velkmsg::Decoded got = velkmsg::decode("a=1&a=2");
            EXPECT_EQ(got.code(), VELKMSG_ERR_ADD_FIELD);
            EXPECT_EQ(got.text(), "");
            EXPECT_STREQ(got.what(), "");
            EXPECT_EQ(got.pair(), 0u);
            EXPECT_EQ(got.offset(), 0u);
            std::ostringstream printed;
            printed << got;
            EXPECT_EQ(printed.str(), "velkmsg error 6");
        },
        true);
    EXPECT_EQ(copies, 1);
    // A success takes nothing beyond the message.
    EXPECT_EQ(layerAllocations([] { EXPECT_TRUE(velkmsg::decode("a=1&b=2\r\nbody")); }), 0);
}

// A block over its limits costs nothing: the library refuses it before it
// allocates anything, whatever its size. One at its limits decodes with the
// allocations of a decode without limits.
TEST(CppMemory, ABlockOverItsLimitsTakesNoAllocation)
{
    std::string many;
    for (int i = 0; i < 100000; ++i) {
        many += std::to_string(i) + "=&";
    }
    many += "\r\n";
    const struct {
        velkmsg::DecodeLimits limits;
        int32_t code;
    } cases[] = {
        {{.maxFields = 99999}, velkmsg::overLimit},
        {{.maxFields = 24}, velkmsg::overLimit},
        {{.maxBytes = many.size() - 1}, velkmsg::overLimit},
        {{.maxBytes = many.size(), .maxFields = 100000}, VELKMSG_OK},
    };
    heapFaultArm(0);
    EXPECT_TRUE(velkmsg::decode(many));
    const uint64_t unlimited = heapFaultAttempts();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limits.maxFields);
        heapFaultArm(0);
        EXPECT_EQ(velkmsg::decode(many, c.limits).code(), c.code);
        EXPECT_EQ(heapFaultAttempts(), c.code == VELKMSG_OK ? unlimited : 0);
    }
    heapFaultDisarm();
}

// An exact-size heap copy of `bytes`, so that a read past them is seen.
std::unique_ptr<char[]> exactCopy(std::string_view bytes)
{
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// At every allocation of a decode that can fail, the layer reports what
// velkMsgDecodeWithReport reports for that same failure, out of memory
// included, and leaves nothing allocated.
TEST(CppMemory, DecodeReportsTheCLayersReportAtEveryFailingAllocation)
{
    const struct {
        std::string_view input;
        int32_t code; // with memory to spare
        std::string_view text;
    } cases[] = {
        {"a=1&bb=%41%42&c=\r\nbody", VELKMSG_OK, ""},
        {"a=1&bb=22&a=3", VELKMSG_ERR_ADD_FIELD, "Could not add field a"},
        {"a=1&bb=%zz", VELKMSG_ERR_VALUE, "Could not decode value"},
        {"a=1&b", VELKMSG_ERR_MISSING_EQUALS, "missing '=' in name value pair"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto block = exactCopy(c.input);
        const item in{static_cast<uint32_t>(c.input.size()), reinterpret_cast<unsigned char *>(block.get())};
        std::set<int32_t> codes;
        for (uint64_t n = 1; n <= maxAttempts; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            velkMsgDecodeReport expected{};
            withLibraryFailureAt(n, [&] { velkMsgKill(velkMsgDecodeWithReport(&in, nullptr, &expected)); });
            const int64_t blocks = heapFaultLiveBlocks();
            int32_t code = -1;
            std::string text;
            std::uint32_t pair = 0;
            std::uint32_t offset = 0;
            const bool injected = withLibraryFailureAt(n, [&] {
                velkmsg::Decoded got = velkmsg::decode(std::span(block.get(), c.input.size()));
                code = got.code();
                text = got.text();
                pair = got.pair();
                offset = got.offset();
            });
            EXPECT_EQ(heapFaultLiveBlocks(), blocks);
            EXPECT_EQ(code, expected.code);
            EXPECT_EQ(text, expected.text);
            EXPECT_EQ(pair, expected.pair);
            EXPECT_EQ(offset, expected.offset);
            if (!injected) {
                EXPECT_EQ(code, c.code);
                EXPECT_EQ(text, c.text);
                break;
            }
            codes.insert(code);
        }
        EXPECT_TRUE(codes.count(VELKMSG_ERR_MEMORY)) << "no allocation failure reported out of memory";
    }
}

// add, set and clone at every failing allocation of the library: done, or
// out of memory with the message as it was.
TEST(CppMemory, ChangesAtEveryFailingAllocation)
{
    const Pairs start = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const std::string bigValue(1000, 'v');
    bool sawAddFailure = false;
    bool sawSetFailure = false;
    bool sawCloneFailure = false;
    for (uint64_t n = 1; n <= maxAttempts; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        velkmsg::Message msg = messageOf(start);
        const int64_t blocks = heapFaultLiveBlocks();
        velkmsg::AddResult added = AddStatus::noMessage;
        velkmsg::AddResult wasSet = AddStatus::noMessage;
        bool injectedAdd = withLibraryFailureAt(n, [&] { added = msg.add("new", bigValue); });
        if (injectedAdd) {
            sawAddFailure = true;
            EXPECT_EQ(added, AddStatus::outOfMemory); // not a duplicate
            EXPECT_EQ(pairsOf(msg), start);
            EXPECT_EQ(heapFaultLiveBlocks(), blocks);
        } else {
            EXPECT_EQ(added, AddStatus::added);
        }
        velkmsg::Message other = messageOf(start);
        bool injectedSet = withLibraryFailureAt(n, [&] { wasSet = other.set("a", bigValue); });
        if (injectedSet) {
            sawSetFailure = true;
            EXPECT_EQ(wasSet, AddStatus::outOfMemory);
            EXPECT_EQ(pairsOf(other), start);
        } else {
            EXPECT_EQ(wasSet, AddStatus::added);
            EXPECT_EQ(pairsOf(other), (Pairs{{"a", bigValue}, {"b", "2"}, {"c", "3"}}));
        }
        ASSERT_TRUE(other.setBody("body"));
        velkmsg::Message copy(nullptr);
        const int64_t blocksBeforeClone = heapFaultLiveBlocks();
        bool injectedClone = withLibraryFailureAt(n, [&] { copy = other.clone(); });
        if (injectedClone) {
            sawCloneFailure = true;
            EXPECT_FALSE(copy);
            EXPECT_EQ(heapFaultLiveBlocks(), blocksBeforeClone);
        } else {
            EXPECT_EQ(copy, other);
        }
        if (!injectedAdd && !injectedSet && !injectedClone) {
            break;
        }
    }
    EXPECT_TRUE(sawAddFailure && sawSetFailure && sawCloneFailure);
}

// set when memory runs out, once or from some allocation on, at every
// allocation it makes: the field has its new value, or keeps its old one in
// its place (outOfMemory); the other fields stay, and nothing is left
// allocated. Names and values that point into the field being set included.
TEST(CppMemory, SetAtEveryFailingAllocationKeepsTheOldValueOrTakesTheNew)
{
    const std::string longOld(1000, 'o');
    const std::string longNew(1000, 'n');
    enum class Given { string, valueOfTheField, nameOfTheField };
    const struct {
        std::string old;
        Given given;
    } cases[] = {
        {"1", Given::string},
        {longOld, Given::string},
        {longOld, Given::valueOfTheField}, // the new value is the old one past its first byte
        {longOld, Given::nameOfTheField},
    };
    for (const bool lasting : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(lasting ? "lasting" : "once") + ", case " + std::to_string(&c - cases));
            bool failed = false;
            for (uint64_t n = 1; n <= maxAttempts; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
                const int64_t blocks = heapFaultLiveBlocks();
                bool done = false;
                {
                    velkmsg::Message msg = messageOf({{"a", "1"}, {"b", c.old}, {"c", "3"}});
                    const char *fieldName = nullptr;
                    const char *fieldValue = nullptr;
                    ASSERT_EQ(velkMsgGetField(msg.get(), 1, &fieldName, &fieldValue), 0);
                    const std::string newValue = c.given == Given::valueOfTheField ? c.old.substr(1) : longNew;
                    velkmsg::AddResult result = AddStatus::noMessage;
                    auto call = [&] {
                        switch (c.given) {
                        case Given::string:
                            result = msg.set("b", longNew);
                            break;
                        case Given::valueOfTheField:
                            result = msg.set("b", fieldValue + 1);
                            break;
                        case Given::nameOfTheField:
                            result = msg.set(fieldName, longNew.c_str());
                            break;
                        }
                    };
                    const bool injected = lasting ? withLibraryFailingFrom(n, call) : withLibraryFailureAt(n, call);
                    EXPECT_EQ(result, injected ? AddStatus::outOfMemory : AddStatus::added);
                    EXPECT_EQ(pairsOf(msg), (Pairs{{"a", "1"}, {"b", injected ? c.old : newValue}, {"c", "3"}}));
                    failed = failed || injected;
                    done = !injected;
                }
                EXPECT_EQ(heapFaultLiveBlocks(), blocks) << "blocks outlive the message";
                if (done) {
                    break;
                }
            }
            EXPECT_TRUE(failed) << "set made no allocation that could fail";
        }
    }
}

} // namespace
