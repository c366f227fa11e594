// SPDX-License-Identifier: MIT
// vectors/operations.json walked step by step through the C functions and
// through the C++ layer: the same operations give the same results in every
// front end (docs/bindings.md). Names, values, bodies and blocks are handed
// over in heap blocks of exactly their size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "heap_block.h"
#include "velkmsg.hpp"

namespace {

using Json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Reads two hex digits at a time into one byte each, so "4100" gives 'A' followed by a zero byte.
// The loop condition drops an odd final digit rather than reading past the end.
std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// JSON null stands for an absent value or body, and "" stands for a present but empty one. The two
// must stay apart because the "get" and "body" steps compare absence as well as bytes.
std::optional<std::string> optionalHex(const Json &j)
{
    return j.is_null() ? std::nullopt : std::optional<std::string>(fromHex(j.get<std::string>()));
}

// Each entry is a two-element array of hex name and hex value. The vector keeps the file's order,
// so comparisons against it also check the order of the fields.
Fields fieldsOf(const Json &j)
{
    Fields out;
    for (const auto &f : j) {
        out.emplace_back(fromHex(f.at(0).get<std::string>()), fromHex(f.at(1).get<std::string>()));
    }
    return out;
}

// Steps stay as raw JSON so that walkC and walkCpp each read the same list in their own way. The
// description appears only in traces.
struct Case {
    std::string description;
    Json steps;
};

// Runs while the test suite is instantiated. A missing file or key throws from parse or at()
// before any test runs.
std::vector<Case> loadCases()
{
    std::ifstream in(VELKMSG_OPERATIONS);
    const Json doc = Json::parse(in);
    std::vector<Case> cases;
    for (const auto &c : doc.at("cases")) {
        cases.push_back({c.at("description").get<std::string>(), c.at("steps")});
    }
    return cases;
}

// A text as the C functions take it: its bytes and the terminator, nothing more.
std::unique_ptr<char[]> heapText(const std::string &s)
{
    // The terminator is the last byte of an allocation of exactly size+1 bytes, so a C function
    // that reads past the text reads past the allocation.
    auto p = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(p.get(), s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// The C walker skips add and set steps whose name or value holds a zero byte, because a C string
// would end at that byte and change what is being tested.
bool holdsZero(const std::string &s) { return s.find('\0') != std::string::npos; }

// given records whether the step had a "limits" object. Without one, the C call gets a null
// pointer and the C++ call the overload without limits. The C members start at VELKMSG_NO_LIMIT,
// so a step that sets only maxBytes leaves the field count unbounded.
struct Limits {
    bool given = false;
    velkMsgDecodeLimits c{VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT};
    velkmsg::DecodeLimits cpp;
};

// Each member the step names is written into both the C and the C++ form, so both front ends
// decode under the same numbers.
Limits limitsOf(const Json &step)
{
    Limits l;
    if (step.contains("limits")) {
        l.given = true;
        const Json &j = step["limits"];
        if (j.contains("maxBytes")) {
            l.c.maxBytes = j["maxBytes"].get<uint32_t>();
            l.cpp.maxBytes = l.c.maxBytes;
        }
        if (j.contains("maxFields")) {
            l.c.maxFields = j["maxFields"].get<uint32_t>();
            l.cpp.maxFields = l.c.maxFields;
        }
    }
    return l;
}

// ---- through the C functions -------------------------------------------

using CMessage = std::unique_ptr<velkMsg, decltype(&velkMsgKill)>;

// The velkMsgKill deleter frees the message on every way out, including an ASSERT that returns
// early.
CMessage cNew() { return {velkMsgNew(), &velkMsgKill}; }

// Walks indices from 0 until velkMsgGetField returns nonzero. Each name and value is copied into
// the result at once.
Fields cFields(const velkMsg *m)
{
    Fields out;
    const char *n = nullptr;
    const char *v = nullptr;
    for (int32_t i = 0; velkMsgGetField(m, i, &n, &v) == 0; ++i) {
        out.emplace_back(n, v);
    }
    return out;
}

// A null item means no body, which differs from a zero-length one. The copy uses the item's
// length, so zero bytes inside the body survive.
std::optional<std::string> cBody(const velkMsg *m)
{
    const item *b = velkMsgGetBinaryFieldValue(m);
    if (!b) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char *>(b->data), b->length);
}

// Copies the encoded bytes, then frees the item with itemKill. A null encoding throws so the step
// fails instead of comparing nothing.
std::string cEncode(const velkMsg *m)
{
    item *e = velkMsgEncode(m);
    if (!e) {
        throw std::runtime_error("velkMsgEncode failed");
    }
    std::string out(reinterpret_cast<const char *>(e->data), e->length);
    itemKill(e);
    return out;
}

void cSetBody(velkMsg *m, const std::optional<std::string> &body)
{
    // The call with no block comes first, in the place of cppSetBody's removeBody. A step whose
    // body is null makes only this call.
    velkMsgAddBinaryField(m, nullptr, nullptr);
    if (body) {
        const HeapBlock b(*body);
        // ASSERT_EQ here returns from cSetBody only, not from the walker that called it.
        ASSERT_EQ(velkMsgAddBinaryField(m, nullptr, b.get()), 0);
    }
}

// Builds the message an "equals" step compares against. Each heapText temporary is freed at the
// end of its call's full expression.
CMessage cBuild(const Fields &fields, const std::optional<std::string> &body)
{
    CMessage m = cNew();
    for (const auto &[n, v] : fields) {
        EXPECT_EQ(velkMsgAddField(m.get(), heapText(n).get(), heapText(v).get()), 0);
    }
    cSetBody(m.get(), body);
    return m;
}

// A host's own pairs through velkMsgEncodePairs, every name and value in a
// heap block of exactly its size: the block, or the fault's code and pair.
void cEncodePairs(const Json &step)
{
    const Fields fields = fieldsOf(step.at("fields"));
    // texts keeps every HeapBlock alive until velkMsgEncodePairs returns, because pairs holds raw
    // pointers into them. Each block sits in its own allocation, so vector growth does not move
    // it.
    std::vector<std::unique_ptr<HeapBlock>> texts;
    std::vector<velkMsgPair> pairs;
    for (const auto &[n, v] : fields) {
        const item *name = texts.emplace_back(std::make_unique<HeapBlock>(n))->get();
        const item *value = texts.emplace_back(std::make_unique<HeapBlock>(v))->get();
        pairs.push_back({reinterpret_cast<const char *>(name->data), name->length,
                         reinterpret_cast<const char *>(value->data), value->length});
    }
    const std::optional<std::string> body = optionalHex(step.at("body"));
    const std::unique_ptr<HeapBlock> bodyBlock = body ? std::make_unique<HeapBlock>(*body) : nullptr;
    // code and pair start at values a successful call must overwrite, since success is checked as
    // VELKMSG_OK and pair 0.
    int32_t code = -1;
    size_t pair = 99;
    item *block = velkMsgEncodePairs(pairs.data(), pairs.size(), bodyBlock ? bodyBlock->get() : nullptr, &code,
                                     &pair);
    const Json &error = step.at("error");
    // A null "error" expects the block from the step with code OK and pair 0. Otherwise it expects
    // no block and the step's code and 1-based pair.
    if (error.is_null()) {
        ASSERT_NE(block, nullptr) << "code " << code << " at pair " << pair;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(block->data), block->length),
                  fromHex(step.at("block").get<std::string>()));
        EXPECT_EQ(code, VELKMSG_OK);
        EXPECT_EQ(pair, 0U);
        itemKill(block);
    } else {
        ASSERT_EQ(block, nullptr);
        EXPECT_EQ(code, error.at("code").get<int32_t>());
        EXPECT_EQ(pair, error.at("pair").get<size_t>());
    }
}

// Equality in C is equality of the encodings.
bool cEqual(const velkMsg *a, const velkMsg *b) { return cEncode(a) == cEncode(b); }

// One message per case, replaced by "new" and by a successful "decode", so later steps act on the
// decoded message.
void walkC(const Case &c)
{
    SCOPED_TRACE("C: " + c.description);
    CMessage m = cNew();
    for (const Json &step : c.steps) {
        SCOPED_TRACE(step.dump());
        const std::string op = step.at("op").get<std::string>();
        const std::string name = step.contains("name") ? fromHex(step["name"].get<std::string>()) : "";
        // A "get" step's value may be null, meaning absent. The is_string check keeps null out of
        // fromHex.
        const std::string value =
            step.contains("value") && step["value"].is_string() ? fromHex(step["value"].get<std::string>()) : "";
        if (op == "new") {
            m = cNew();
        } else if (op == "add" || op == "set") {
            if (holdsZero(name) || holdsZero(value)) {
                continue; // a C string cannot hold a zero byte
            }
            // A refused add or set must leave the field list exactly as it was.
            const Fields before = cFields(m.get());
            const auto n = heapText(name);
            const auto v = heapText(value);
            const int32_t got = op == "add" ? velkMsgAddField(m.get(), n.get(), v.get())
                                            : velkMsgSetField(m.get(), n.get(), v.get());
            // The C functions report only 0 or -1. With zero-byte steps already skipped, every
            // result other than "ok" expects -1.
            EXPECT_EQ(got, step.at("result") == "ok" ? 0 : -1);
            if (got != 0) {
                EXPECT_EQ(cFields(m.get()), before);
            }
        } else if (op == "delete") {
            // The C walker deletes by adding the name with a null value. That call must return 0
            // whether or not the name was there, so presence is read beforehand with
            // velkMsgGetFieldValue.
            const auto n = heapText(name);
            const bool present = velkMsgGetFieldValue(m.get(), n.get()) != nullptr;
            EXPECT_EQ(velkMsgAddField(m.get(), n.get(), nullptr), 0);
            EXPECT_EQ(present, step.at("present").get<bool>());
        } else if (op == "get") {
            const char *v = velkMsgGetFieldValue(m.get(), heapText(name).get());
            EXPECT_EQ(v ? std::optional<std::string>(v) : std::nullopt, optionalHex(step.at("value")));
        } else if (op == "size") {
            EXPECT_EQ(velkMsgGetFieldCount(m.get()), step.at("size").get<int32_t>());
        } else if (op == "fields") {
            EXPECT_EQ(cFields(m.get()), fieldsOf(step.at("fields")));
        } else if (op == "set_body") {
            cSetBody(m.get(), optionalHex(step.at("body")));
        } else if (op == "body") {
            EXPECT_EQ(cBody(m.get()), optionalHex(step.at("body")));
        } else if (op == "encode") {
            EXPECT_EQ(cEncode(m.get()), fromHex(step.at("block").get<std::string>()));
        } else if (op == "encode_pairs") {
            cEncodePairs(step);
        } else if (op == "decode") {
            const HeapBlock block(fromHex(step.at("block").get<std::string>()));
            const Limits limits = limitsOf(step);
            velkMsgDecodeReport report;
            // A step without limits passes a null limits pointer, so the decode runs with no
            // bounds.
            CMessage got{velkMsgDecodeWithReport(block.get(), limits.given ? &limits.c : nullptr, &report),
                         &velkMsgKill};
            const Json &error = step.at("error");
            if (error.is_null()) {
                ASSERT_NE(got, nullptr) << report.text;
                EXPECT_EQ(report.code, VELKMSG_OK);
                // The decoded message replaces m only on success. On failure m stays as it was and
                // the report's code, text, pair and offset are compared.
                m = std::move(got);
            } else {
                ASSERT_EQ(got, nullptr);
                EXPECT_EQ(report.code, error.at("code").get<int32_t>());
                EXPECT_EQ(std::string(report.text), fromHex(error.at("text").get<std::string>()));
                EXPECT_EQ(report.pair, error.at("pair").get<uint32_t>());
                EXPECT_EQ(report.offset, error.at("offset").get<uint32_t>());
            }
        } else if (op == "copy") {
            // C has no copy of its own: a message's copy is what its encoding decodes to.
            const std::string before = cEncode(m.get());
            const HeapBlock block(before);
            int32_t code = -1;
            CMessage copy{velkMsgDecode2(block.get(), &code), &velkMsgKill};
            ASSERT_NE(copy, nullptr);
            EXPECT_TRUE(cEqual(copy.get(), m.get()));
            // A field added to the original after decoding must not change the copy's encoding,
            // which shows the two share no fields.
            ASSERT_EQ(velkMsgAddField(m.get(), "only in the original", "x"), 0);
            EXPECT_EQ(cEncode(copy.get()), before);
        } else if (op == "equals") {
            // The other message is built through cBuild, and equality is judged by cEqual.
            const CMessage other = cBuild(fieldsOf(step.at("fields")), optionalHex(step.at("body")));
            EXPECT_EQ(cEqual(m.get(), other.get()), step.at("equal").get<bool>());
        } else {
            // FAIL returns from walkC, so no later step of the case runs.
            FAIL() << "unknown operation " << op;
        }
    }
}

// ---- through the C++ layer ---------------------------------------------

Fields cppFields(const velkmsg::Message &m)
{
    // Copies each field's name and value in the message's order.
    Fields out;
    for (const auto &f : m.fields()) {
        out.emplace_back(f.name, f.value);
    }
    return out;
}

std::optional<std::string> cppBody(const velkmsg::Message &m)
{
    // An empty optional means no body. The bytes are copied by size, so zero bytes survive.
    const auto b = m.body();
    if (!b) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char *>(b->data()), b->size());
}

void cppSetBody(velkmsg::Message &m, const std::optional<std::string> &body)
{
    // removeBody first, so a null body in the step leaves the message without one.
    m.removeBody();
    if (body) {
        ASSERT_TRUE(m.setBody(std::string_view(*body)));
    }
}

// Reads the same steps as walkC but does not skip zero bytes. The C++ layer tells a duplicate from
// a zero byte, which the C functions report only as -1.
void walkCpp(const Case &c)
{
    SCOPED_TRACE("C++: " + c.description);
    velkmsg::Message m;
    for (const Json &step : c.steps) {
        SCOPED_TRACE(step.dump());
        const std::string op = step.at("op").get<std::string>();
        const std::string name = step.contains("name") ? fromHex(step["name"].get<std::string>()) : "";
        const std::string value =
            step.contains("value") && step["value"].is_string() ? fromHex(step["value"].get<std::string>()) : "";
        if (op == "new") {
            m = velkmsg::Message();
        } else if (op == "add" || op == "set") {
            const Fields before = cppFields(m);
            const velkmsg::AddResult got = op == "add" ? m.add(std::string_view(name), std::string_view(value))
                                                       : m.set(std::string_view(name), std::string_view(value));
            // Any result other than "ok" or "duplicate" expects the zeroByte status.
            const std::string want = step.at("result").get<std::string>();
            if (want == "ok") {
                EXPECT_EQ(got.status(), velkmsg::AddStatus::added);
            } else if (want == "duplicate") {
                EXPECT_EQ(got.status(), velkmsg::AddStatus::duplicate);
            } else {
                EXPECT_EQ(got.status(), velkmsg::AddStatus::zeroByte);
            }
            // A refused add or set converts to false and must leave the fields unchanged.
            if (!got) {
                EXPECT_EQ(cppFields(m), before);
            }
        } else if (op == "delete") {
            EXPECT_EQ(m.remove(std::string_view(name)), step.at("present").get<bool>());
        } else if (op == "get") {
            const auto v = m.find(std::string_view(name));
            EXPECT_EQ(v ? std::optional<std::string>(*v) : std::nullopt, optionalHex(step.at("value")));
        } else if (op == "size") {
            EXPECT_EQ(m.size(), step.at("size").get<size_t>());
        } else if (op == "fields") {
            EXPECT_EQ(cppFields(m), fieldsOf(step.at("fields")));
        } else if (op == "set_body") {
            cppSetBody(m, optionalHex(step.at("body")));
        } else if (op == "body") {
            EXPECT_EQ(cppBody(m), optionalHex(step.at("body")));
        } else if (op == "encode") {
            const velkmsg::Encoded e = m.encode();
            ASSERT_TRUE(e);
            EXPECT_EQ(std::string(e.as_string_view()), fromHex(step.at("block").get<std::string>()));
        } else if (op == "encode_pairs") {
            const Fields fields = fieldsOf(step.at("fields"));
            const std::optional<std::string> body = optionalHex(step.at("body"));
            // The two overloads keep a null body absent rather than empty.
            const velkmsg::EncodeResult e = body ? velkmsg::encode(fields, std::string_view(*body))
                                                 : velkmsg::encode(fields);
            const Json &error = step.at("error");
            if (error.is_null()) {
                ASSERT_TRUE(e) << "code " << e.code() << " at pair " << e.pair();
                EXPECT_EQ(std::string(e.as_string_view()), fromHex(step.at("block").get<std::string>()));
            } else {
                ASSERT_FALSE(e);
                EXPECT_EQ(e.code(), error.at("code").get<int32_t>());
                EXPECT_EQ(e.pair(), error.at("pair").get<size_t>());
            }
        } else if (op == "decode") {
            const std::string bytes = fromHex(step.at("block").get<std::string>());
            const Limits limits = limitsOf(step);
            // The overload without limits is used when the step gives none, matching the null
            // pointer in walkC.
            velkmsg::Decoded got = limits.given ? velkmsg::decode(std::string_view(bytes), limits.cpp)
                                                : velkmsg::decode(std::string_view(bytes));
            const Json &error = step.at("error");
            if (error.is_null()) {
                ASSERT_TRUE(got) << got.text();
                // Moves the decoded message out of the result so later steps act on it.
                m = std::move(got).value();
            } else {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.code(), error.at("code").get<int32_t>());
                EXPECT_EQ(got.text(), fromHex(error.at("text").get<std::string>()));
                EXPECT_EQ(got.pair(), error.at("pair").get<size_t>());
                EXPECT_EQ(got.offset(), error.at("offset").get<size_t>());
            }
        } else if (op == "copy") {
            const velkmsg::Message copy = m.clone();
            ASSERT_TRUE(copy);
            // A fresh clone compares equal. Adding a field to the original must leave the clone's
            // fields unchanged and make the two differ.
            EXPECT_TRUE(copy == m);
            const Fields before = cppFields(copy);
            ASSERT_TRUE(m.add("only in the original", "x"));
            EXPECT_EQ(cppFields(copy), before);
            EXPECT_FALSE(copy == m);
        } else if (op == "equals") {
            // other is built through add and cppSetBody, the same way the C walker builds it with
            // cBuild.
            velkmsg::Message other;
            for (const auto &[n, v] : fieldsOf(step.at("fields"))) {
                ASSERT_TRUE(other.add(std::string_view(n), std::string_view(v)));
            }
            cppSetBody(other, optionalHex(step.at("body")));
            EXPECT_EQ(m == other, step.at("equal").get<bool>());
        } else {
            FAIL() << "unknown operation " << op;
        }
    }
}

// Each case runs once through each walker. Tests are named case1, case2 and so on, by 1-based
// index.
class Operations : public ::testing::TestWithParam<Case> {};

TEST_P(Operations, ThroughTheCFunctions) { walkC(GetParam()); }

TEST_P(Operations, ThroughTheCppLayer) { walkCpp(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, Operations, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return "case" + std::to_string(info.index + 1);
                         });

} // namespace
