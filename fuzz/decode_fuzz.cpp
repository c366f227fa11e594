// SPDX-License-Identifier: MIT
// Decodes any bytes through both decoders and holds the result against a plain
// model of the format: the same code, text, fields and body. A message that
// decodes encodes to bytes that decode to the same message and encode the same.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "decode_failure.h"
#include "heap_block.h"
#include "msg_helpers.h"
#ifdef VELKMSG_FAULT_INJECTION
#include "decode_allocations.h"
#endif

namespace {

struct Expected {
    int32_t code = 0;
    std::string failedName; // for code 6
    Fields fields;
    std::pair<bool, std::string> body{false, ""};
    size_t failedPair = 0;     // 1-based, for codes 3 to 7
    std::vector<size_t> starts; // where each pair of the header starts
};

// Where each pair of the header starts: at 0 and after each "&", but for a
// "&" that ends the header; none in an empty header.
std::vector<size_t> pairStarts(const std::string &in, size_t headerEnd)
{
    std::vector<size_t> starts;
    for (size_t start = 0; start < headerEnd;) {
        starts.push_back(start);
        const size_t end = std::min(in.find('&', start), headerEnd);
        start = end < headerEnd ? end + 1 : headerEnd;
    }
    return starts;
}

Expected parse(const std::string &in)
{
    Expected out;
    if (in.empty()) {
        out.code = 1;
        return out;
    }
    const size_t headerEnd = std::min(in.find("\r\n"), in.size());
    out.starts = pairStarts(in, headerEnd);
    std::set<std::string> names;
    for (size_t start = 0; start < headerEnd;) {
        out.failedPair++;
        const size_t end = std::min(in.find('&', start), headerEnd);
        const std::string_view pair(in.data() + start, end - start);
        start = end < headerEnd ? end + 1 : headerEnd;
        const size_t equals = pair.find('=');
        if (equals == pair.npos) {
            out.code = 3;
            return out;
        }
        if (equals == 0) {
            out.code = 7;
            return out;
        }
        auto name = model::unescape(pair.substr(0, equals));
        if (!name) {
            out.code = 4;
            return out;
        }
        auto value = model::unescape(pair.substr(equals + 1));
        if (!value) {
            out.code = 5;
            return out;
        }
        if (!names.insert(*name).second) {
            out.code = 6;
            out.failedName = *name;
            return out;
        }
        out.fields.emplace_back(*name, *value);
    }
    out.failedPair = 0;
    if (headerEnd + 2 < in.size()) {
        out.body = {true, in.substr(headerEnd + 2)};
    }
    return out;
}

// The allocations at which `call` is made to fail: under libFuzzer one per
// input, picked by the input; when the corpus is replayed, every one in turn.
template <class Call, class Check>
void whileMemoryRunsOut(const std::string &input, Call call, Check check)
{
    const uint64_t attempts = allocationsOf(call);
#ifdef VELKMSG_FUZZING
    if (attempts > 0) {
        check(1 + std::hash<std::string>{}(input) % attempts);
    }
#else
    (void)input;
    for (uint64_t n = 1; n <= attempts; ++n) {
        check(n);
    }
#endif
}

// The text velkMsgDecode writes for a failure, cut as the library cuts texts.
std::string textOf(int32_t code, const std::string &name)
{
    return DecodeFailure{code, name}.text();
}

#ifdef VELKMSG_FAULT_INJECTION
// With allocation `n` failing, a decode fails with exactly the code (and for
// code 6 the name) of the allocation that failed, or, when it never gets that
// far, exactly as without the failure; either way it leaves nothing behind.
void decodeFailingAt(const item &in, uint64_t n, const Expected &expected, DecodeAllocations &allocations)
{
    const int64_t live = liveBlocks();
    int32_t code = -1;
    velkMsg *byCode = nullptr;
    const bool injected = failingAt(n, [&] { byCode = velkMsgDecode2(&in, &code); });
    char text[2048];
    velkMsg *byText = nullptr;
    FUZZ_CHECK(failingAt(n, [&] { byText = velkMsgDecode(&in, text, sizeof text); }) == injected);
    if (injected) {
        const DecodeFailure want = allocations.at(n);
        FUZZ_CHECK(byCode == nullptr && byText == nullptr);
        FUZZ_CHECK(code == want.code);
        FUZZ_CHECK(std::string(text) == want.text());
    } else {
        FUZZ_CHECK(code == expected.code);
        FUZZ_CHECK((byCode == nullptr) == (code != 0) && (byText == nullptr) == (code != 0));
        if (byCode) {
            FUZZ_CHECK(fieldsOf(byCode) == expected.fields && bodyOf(byCode) == expected.body);
            FUZZ_CHECK(fieldsOf(byText) == expected.fields && bodyOf(byText) == expected.body);
        } else {
            FUZZ_CHECK(std::string(text) == textOf(expected.code, expected.failedName));
        }
    }
    velkMsgKill(byCode);
    velkMsgKill(byText);
    FUZZ_CHECK(liveBlocks() == live);
}
#endif

// velkMsgDecodeWithReport without limits and with `limits`, which the input
// may pass or not: the code, text and message of the older decoders, or
// code 8 where the input is over a limit; the pair and offset of the model,
// an offset that is where that pair starts.
void checkReport(const item &in, const std::string &input, const Expected &expected,
                 const velkMsgDecodeLimits *limits)
{
    int32_t code = expected.code;
    size_t pair = expected.failedPair;
    std::string text = code ? textOf(code, expected.failedName) : "";
    if (limits && code != VELKMSG_ERR_INPUT) {
        if (input.size() > limits->maxBytes) {
            code = VELKMSG_ERR_LIMIT;
            pair = 0;
        } else if (expected.starts.size() > limits->maxFields) {
            code = VELKMSG_ERR_LIMIT;
            pair = size_t{limits->maxFields} + 1;
        }
        text = code == VELKMSG_ERR_LIMIT ? textOf(code, "") : text;
    }
    velkMsgDecodeReport report;
    memset(&report, 'Z', sizeof report);
    MsgPtr msg(velkMsgDecodeWithReport(&in, limits, &report));
    FUZZ_CHECK(report.code == code);
    FUZZ_CHECK((msg != nullptr) == (code == 0));
    FUZZ_CHECK(memchr(report.text, '\0', sizeof report.text) && std::string(report.text) == text);
    FUZZ_CHECK(report.pair == pair);
    FUZZ_CHECK(report.offset == (pair ? expected.starts.at(pair - 1) : 0));
    if (msg) {
        FUZZ_CHECK(fieldsOf(msg.get()) == expected.fields && bodyOf(msg.get()) == expected.body);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    const Expected expected = parse(input);
    const HeapBlock block(input);
    const item &in = *block.get();

    int32_t code = -1;
    MsgPtr msg(velkMsgDecode2(&in, &code));
    FUZZ_CHECK(code == expected.code);
    FUZZ_CHECK((msg != nullptr) == (code == 0));

    char text[2048];
    memset(text, 'Z', sizeof text);
    MsgPtr again(velkMsgDecode(&in, text, sizeof text));
    FUZZ_CHECK((again != nullptr) == (code == 0));
    // A small buffer gets the text cut to fit, the rest zero-filled.
    char small[13];
    const size_t smallSize = size % sizeof small;
    memset(small, 'Z', sizeof small);
    MsgPtr third(velkMsgDecode(&in, small, smallSize));
    FUZZ_CHECK((third != nullptr) == (code == 0));

    // With a report: no limits, then limits from the input's own size and
    // pair count, at them or just under (the input's length picks which).
    checkReport(in, input, expected, nullptr);
    const size_t pairs = expected.starts.size();
    const size_t under = size % 3 == 2 ? std::min(pairs, 1 + size % 2) : 0; // 1 or 2 pairs too many
    const velkMsgDecodeLimits limits{static_cast<uint32_t>(size - (size % 3 == 1)),
                                     static_cast<uint32_t>(pairs - under)};
    checkReport(in, input, expected, &limits);

#ifdef VELKMSG_FAULT_INJECTION
    std::vector<std::string> names;
    for (const auto &field : expected.fields) {
        names.push_back(field.first);
    }
    if (expected.code == VELKMSG_ERR_ADD_FIELD) {
        names.push_back(expected.failedName);
    }
    const bool badEscape = expected.code == VELKMSG_ERR_NAME || expected.code == VELKMSG_ERR_VALUE;
    DecodeAllocations allocations(input, names, badEscape ? expected.code : 0);
    whileMemoryRunsOut(
        input, [&] { MsgPtr(velkMsgDecode2(&in, &code)); },
        [&](uint64_t n) { decodeFailingAt(in, n, expected, allocations); });
#endif
    code = expected.code;

    if (code != 0) {
        // Texts stop at 1,023 bytes.
        const std::string want = textOf(code, expected.failedName);
        FUZZ_CHECK(std::string(text) == want);
        if (smallSize > 0) {
            const size_t kept = std::min(want.size(), smallSize - 1);
            FUZZ_CHECK(memcmp(small, want.data(), kept) == 0);
            for (size_t i = kept; i < smallSize; ++i) {
                FUZZ_CHECK(small[i] == '\0');
            }
        }
        FUZZ_CHECK(small[smallSize] == 'Z');
        return 0;
    }
    FUZZ_CHECK(text[0] == 'Z' && small[0] == 'Z');
    FUZZ_CHECK(fieldsOf(msg.get()) == expected.fields);
    FUZZ_CHECK(bodyOf(msg.get()) == expected.body);
    FUZZ_CHECK(fieldsOf(again.get()) == expected.fields);
    FUZZ_CHECK(bodyOf(again.get()) == expected.body);

    ItemPtr wire(velkMsgEncode(msg.get()));
    FUZZ_CHECK(wire != nullptr);
    whileMemoryRunsOut(
        input, [&] { ItemPtr(velkMsgEncode(msg.get())); },
        [&](uint64_t n) {
            const int64_t live = liveBlocks();
            item *out = nullptr;
            failingAt(n, [&] { out = velkMsgEncode(msg.get()); });
            FUZZ_CHECK(!out || bytesOf(out) == bytesOf(wire.get()));
            itemKill(out);
            FUZZ_CHECK(liveBlocks() == live);
            FUZZ_CHECK(fieldsOf(msg.get()) == expected.fields && bodyOf(msg.get()) == expected.body);
        });
    MsgPtr back(velkMsgDecode2(wire.get(), &code));
    // A name that unescapes to nothing ("%00", or a raw zero first) is taken,
    // but is written as a pair beginning with "=", which no reader takes back.
    for (const auto &field : expected.fields) {
        if (field.first.empty()) {
            FUZZ_CHECK(back == nullptr && code == 7);
            return 0;
        }
    }
    FUZZ_CHECK(back != nullptr && code == 0);
    FUZZ_CHECK(fieldsOf(back.get()) == expected.fields);
    FUZZ_CHECK(bodyOf(back.get()) == expected.body);
    ItemPtr wireAgain(velkMsgEncode(back.get()));
    FUZZ_CHECK(wireAgain != nullptr && bytesOf(wireAgain.get()) == bytesOf(wire.get()));
    return 0;
}
