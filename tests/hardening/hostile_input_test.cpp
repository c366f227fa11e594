// SPDX-License-Identifier: MIT
// Multi-megabyte and malformed blocks: the decoder gives the right result and
// its memory stays proportional to the input. Peak memory is read from the
// heap seam's own count of live bytes, so only the library's blocks count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault.h"
#include "heap_block.h"
#include "msg_helpers.h"

namespace {

// Fields in the many-fields case: enough that any cost above linear would show.
constexpr int manyFields = 300000;

// Bytes of heap any decode may use beyond its share per input byte.
constexpr int64_t slack = 64 * 1024;

struct Decoded {
    int32_t code = -1;
    MsgPtr msg{nullptr};
    int64_t peakBytes = 0; // most bytes the decode held at once
};

Decoded decode(const std::string &input)
{
    HeapBlock in(input);
    Decoded out;
    const int64_t blocks = heapFaultLiveBlocks();
    const int64_t bytes = heapFaultLiveBytes();
    heapFaultResetPeak();
    out.msg.reset(velkMsgDecode2(in.get(), &out.code));
    out.peakBytes = heapFaultPeakBytes() - bytes;
    if (!out.msg) {
        EXPECT_EQ(heapFaultLiveBlocks(), blocks) << "a failed decode left blocks behind";
    }
    return out;
}

// The decode held at most `perByte` bytes per input byte, plus a little.
void expectProportional(const Decoded &d, const std::string &input, int64_t perByte)
{
    EXPECT_LE(d.peakBytes, perByte * static_cast<int64_t>(input.size()) + slack)
        << "peak " << d.peakBytes << " bytes for " << input.size() << " input bytes";
}

std::string repeat(const std::string &unit, size_t times)
{
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

std::string valueOf(const Decoded &d, const char *name)
{
    const char *value = velkMsgGetFieldValue(d.msg.get(), name);
    return value ? value : "<none>";
}

TEST(HostileInput, GiantValuesAndNames)
{
    const std::string big(4 << 20, 'x');
    struct Case {
        const char *what;
        std::string input;
        std::string name, value;
    } cases[] = {
        {"plain value", "v=" + big + "\r\n", "v", big},
        {"plain name", big + "=1", big, "1"},
        {"value of escapes", "v=" + repeat("%25", 1 << 20), "v", std::string(1 << 20, '%')},
        {"name of escapes", repeat("%41", 1 << 20) + "=%41", std::string(1 << 20, 'A'), "A"},
        {"value of lower-case escapes", "v=" + repeat("%e9%0a", 1 << 19), "v", repeat("\xe9\n", 1 << 19)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.input);
        ASSERT_EQ(d.code, 0);
        EXPECT_EQ(fieldsOf(d.msg.get()), (Fields{{c.name, c.value}}));
        EXPECT_EQ(bodyOf(d.msg.get()).first, false);
        expectProportional(d, c.input, 3);
    }
}

// "f0=0&f1=1&..." with `count` fields.
std::string manyNames(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i ? "&f" : "f") + std::to_string(i) + "=" + std::to_string(i);
    }
    return out;
}

TEST(HostileInput, LongEscapeRunsEndingBadly)
{
    const std::string run = repeat("%41", 1 << 20);
    const std::pair<std::string, int32_t> cases[] = {
        {"v=" + run + "%4", 5},
        {"v=" + run + "%", 5},
        {"v=" + run + "%G1", 5},
        {run + "%4=1", 4},
        {"a=1&" + run + "%zz=1", 4},
        {manyNames(1000) + "&b=" + run + "%", 5},
    };
    for (const auto &[input, code] : cases) {
        SCOPED_TRACE(input.substr(input.size() - 8));
        Decoded d = decode(input);
        EXPECT_EQ(d.code, code);
        EXPECT_EQ(d.msg, nullptr);
    }
}

TEST(HostileInput, ManyTinyFields)
{
    const std::string input = manyNames(manyFields);
    Decoded d = decode(input + "\r\nBODY");
    ASSERT_EQ(d.code, 0);
    expectProportional(d, input, 32);
    // Sampled rather than listed: walking every index is itself linear per step.
    for (int i : {0, 1, manyFields / 2, manyFields - 1}) {
        const std::string name = "f" + std::to_string(i);
        EXPECT_EQ(valueOf(d, name.c_str()), std::to_string(i));
        const char *atName = nullptr;
        const char *atValue = nullptr;
        ASSERT_EQ(velkMsgGetField(d.msg.get(), i, &atName, &atValue), 0);
        EXPECT_STREQ(atName, name.c_str());
    }
    const char *name = nullptr;
    const char *value = nullptr;
    EXPECT_EQ(velkMsgGetField(d.msg.get(), manyFields, &name, &value), -1);
    EXPECT_EQ(bodyOf(d.msg.get()), std::make_pair(true, std::string("BODY")));

    // The same fields with the first repeated at the end: every field added so
    // far is taken apart again.
    char text[64];
    HeapBlock repeated(input + "&f0=again");
    const int64_t blocks = heapFaultLiveBlocks();
    EXPECT_EQ(velkMsgDecode(repeated.get(), text, sizeof text), nullptr);
    EXPECT_STREQ(text, "Could not add field f0");
    EXPECT_EQ(heapFaultLiveBlocks(), blocks);
}

TEST(HostileInput, DuplicateGiantNameTextIsCut)
{
    const std::string name(100000, 'n');
    HeapBlock in(name + "=1&" + name + "=2");
    char text[300];
    memset(text, 'Z', sizeof text);
    EXPECT_EQ(velkMsgDecode(in.get(), text, sizeof text), nullptr);
    EXPECT_EQ(std::string(text), ("Could not add field " + name).substr(0, sizeof text - 1));
}

// The allocation attempts a decode of `input` makes.
uint64_t attemptsOf(const std::string &input)
{
    HeapBlock in(input);
    int32_t code = -1;
    heapFaultArm(0);
    MsgPtr msg(velkMsgDecode2(in.get(), &code));
    EXPECT_EQ(code, 0);
    return heapFaultAttempts();
}

TEST(HostileInput, IndexThatCannotBeMadeEndsTheDecode)
{
    // A decode makes the name index with field 24 (f23), at the size the
    // pairs it has counted ahead need. With that allocation failing the
    // decode stops there, with that field's name,
    // instead of going on without an index (which made every later name a
    // walk over all the fields before it). Each of that field's allocations
    // fails in turn.
    const int fields = 200023;
    const int maker = 23; // index of the field whose add makes the index
    const std::string input = manyNames(fields);
    const uint64_t before = attemptsOf(manyNames(maker)); // the fields before it
    const uint64_t after = attemptsOf(manyNames(maker + 1));
    ASSERT_GE(after, before + 1);
    HeapBlock in(input);
    const int64_t blocks = heapFaultLiveBlocks();
    bool indexFailed = false;
    for (uint64_t n = before + 1; n <= after; ++n) {
        int32_t code = -1;
        char text[64];
        heapFaultArm(n);
        EXPECT_EQ(velkMsgDecode2(in.get(), &code), nullptr);
        EXPECT_TRUE(heapFaultInjected());
        heapFaultArm(n);
        EXPECT_EQ(velkMsgDecode(in.get(), text, sizeof text), nullptr);
        heapFaultDisarm();
        if (code == VELKMSG_ERR_ADD_FIELD) {
            EXPECT_STREQ(text, ("Could not add field f" + std::to_string(maker)).c_str());
            indexFailed = true;
        } else {
            EXPECT_EQ(code, VELKMSG_ERR_NAME) << "the field's own copy";
        }
        EXPECT_EQ(heapFaultLiveBlocks(), blocks);
    }
    EXPECT_TRUE(indexFailed);
}

TEST(HostileInput, ADecodeHoldsNothingBesideTheMessageItMakes)
{
    // The index and the positions array grow in a few large steps to the
    // size the header holds, each step moving the few entries of the one
    // before while the fields themselves keep coming: at its peak a decode
    // holds exactly what the message it returns holds.
    for (int fields : {16, 24, 57, 5000, 40000}) {
        SCOPED_TRACE(fields);
        const int64_t bytes = heapFaultLiveBytes();
        Decoded d = decode(manyNames(fields) + "&\r\nbody");
        ASSERT_EQ(d.code, 0);
        EXPECT_EQ(d.peakBytes, heapFaultLiveBytes() - bytes);
    }
}

// Whether the build runs under a sanitizer, which maps terabytes of shadow
// and so cannot run under an address-space limit.
constexpr bool sanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The process's address space now, in bytes.
size_t addressSpace()
{
    unsigned long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%lu", &pages) != 1) {
        ADD_FAILURE() << "no /proc/self/statm";
    }
    if (statm) {
        fclose(statm);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The code of a decode of `in` in a child process whose address space may
// grow by `room` bytes, or -1 when the child did not exit normally.
int32_t codeUnderLimit(const item *in, size_t room)
{
    const size_t limit = addressSpace() + room;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0) {
            _exit(100);
        }
        int32_t code = -1;
        velkMsg *msg = velkMsgDecode2(in, &code);
        velkMsgKill(msg);
        _exit(code);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(HostileInput, ABlockRefusedEarlyCostsWhatItsFirstPairsCost)
{
    // 16 or 24 good pairs (the decode counts the pairs ahead at the 15th, the
    // index comes with the 24th), a fault, then 20 MB of further bytes: the
    // decode keeps room for the pairs it has read, never for what the rest
    // of the header could hold, and so fails with the block's own code even
    // where the address space may grow by no more than the block again.
    const size_t rest = 20 << 20;
    const std::string signs(rest, '&');
    const std::string pairs = repeat("k=v&", rest / 4);
    const struct {
        const char *what;
        std::string input;
        int32_t code;
    } cases[] = {
        {"16 pairs, then signs alone", manyNames(16) + "&" + signs, VELKMSG_ERR_MISSING_EQUALS},
        {"24 pairs, then signs alone", manyNames(24) + "&" + signs, VELKMSG_ERR_MISSING_EQUALS},
        {"16 pairs, then a name repeated before pairs", manyNames(16) + "&f3=again&" + pairs,
         VELKMSG_ERR_ADD_FIELD},
        {"24 pairs, then a name repeated before pairs", manyNames(24) + "&f3=again&" + pairs,
         VELKMSG_ERR_ADD_FIELD},
        {"24 pairs, then a bad escape before pairs", manyNames(24) + "&b%zz=1&" + pairs, VELKMSG_ERR_NAME},
        {"24 pairs, then an empty name before signs", manyNames(24) + "&=1" + signs, VELKMSG_ERR_EMPTY_NAME},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.input);
        EXPECT_EQ(d.code, c.code);
        EXPECT_LE(d.peakBytes, static_cast<int64_t>(c.input.size() / 4));
        EXPECT_LE(d.peakBytes, 64 * 1024) << "the first pairs alone";
        if (!sanitized) {
            HeapBlock in(c.input);
            EXPECT_EQ(codeUnderLimit(in.get(), c.input.size()), c.code);
        }
    }
}

TEST(HostileInput, ABlockRefusedLaterReservesInProportionToThePairsRead)
{
    // Thousands of good pairs, then a fault and 20 MB of "&": the decode has
    // counted ahead and expected at most 32 fields for each field made, so
    // its heap stays within a few dozen fields' room (index slots and
    // positions, about 22 bytes a field) per pair read, far below what the
    // rest of the header could hold.
    const std::string signs(20 << 20, '&');
    for (int pairs : {2000, 5000}) {
        SCOPED_TRACE(std::to_string(pairs) + " pairs");
        const std::string input = manyNames(pairs) + "&" + signs;
        Decoded d = decode(input);
        EXPECT_EQ(d.code, VELKMSG_ERR_MISSING_EQUALS);
        EXPECT_LE(d.peakBytes, static_cast<int64_t>(pairs) * 1536);
    }
}

TEST(HostileInput, ShortPairsThenAGiantValue)
{
    // The index is sized by the fields the header really holds, not by a
    // guess from its first pairs: a long value after short pairs costs its
    // own copy and no index for pairs that never come.
    std::string input = manyNames(23);
    input += "&big=" + std::string(16 << 20, 'v') + "&z=1";
    Decoded d = decode(input);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(fieldsOf(d.msg.get()).size(), 25u);
    expectProportional(d, input, 2);
}

TEST(HostileInput, GiantBody)
{
    std::string body(16 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = "\r\n\0&=%x"[i % 7];
    }
    const std::string input = "a=1\r\n" + body;
    Decoded d = decode(input);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(fieldsOf(d.msg.get()), (Fields{{"a", "1"}}));
    const item *got = velkMsgGetBinaryFieldValue(d.msg.get());
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->length, body.size());
    EXPECT_EQ(memcmp(got->data, body.data(), body.size()), 0);
    expectProportional(d, input, 2);
}

TEST(HostileInput, CarriageReturnsWithoutLineFeeds)
{
    const size_t n = 1 << 20;
    struct Case {
        const char *what;
        std::string input;
        Fields fields;
        std::pair<bool, std::string> body;
    } cases[] = {
        {"in a value", "a=" + repeat("x\r", n), {{"a", repeat("x\r", n)}}, {false, ""}},
        {"before the header end", "a=" + std::string(n, '\r') + "\r\nB", {{"a", std::string(n, '\r')}}, {true, "B"}},
        {"line feeds alone", "a=" + repeat("y\n", n), {{"a", repeat("y\n", n)}}, {false, ""}},
        {"in every pair", repeat("k\r=\r&", 1) + "a=" + repeat("\r", n) + "&z\r=\r", {{"k\r", "\r"}, {"a", std::string(n, '\r')}, {"z\r", "\r"}}, {false, ""}},
        {"a last CR", "a=" + std::string(n, 'v') + "\r", {{"a", std::string(n, 'v') + "\r"}}, {false, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.input);
        ASSERT_EQ(d.code, 0);
        EXPECT_EQ(fieldsOf(d.msg.get()), c.fields);
        EXPECT_EQ(bodyOf(d.msg.get()), c.body);
        expectProportional(d, c.input, 3);
    }
    // A header of nothing but CRs has no "=" in its only pair.
    Decoded d = decode(std::string(n, '\r'));
    EXPECT_EQ(d.code, 3);
}

} // namespace
