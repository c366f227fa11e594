// SPDX-License-Identifier: MIT
// Every case of vectors/velkmsg.json, run against the C functions and the C++
// layer. Each text and block is handed over in a heap block of exactly its
// size (a text: its bytes and the terminator), so a read past it is a read
// past the allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "heap_block.h"
#include "velkmsg.hpp"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// pair is 1-based. pair and offset are both empty for a failure that lies in no pair.
struct Failure {
    int32_t code;
    std::string text;
    std::optional<size_t> pair;   // 1-based
    std::optional<size_t> offset; // the pair's first byte
};

// A case's decode limits; a member the case leaves out bounds nothing.
struct Limits {
    uint32_t maxBytes = VELKMSG_NO_LIMIT;
    uint32_t maxFields = VELKMSG_NO_LIMIT;
};

// use is "both", "encode" or "decode". latin1 comes from the case's "locale", and limits is
// present only for the "limits" group.
struct Case {
    size_t number; // 1-based, as the tool-based runner counts them
    std::string description;
    std::string group; // a key of the file's "groups", which states the rule
    std::string use;
    std::string block;
    Fields fields;
    std::optional<std::string> body;
    std::optional<Failure> error;
    bool latin1;
    std::optional<Limits> limits;

    // The trace gives the case number, group and description, so a failing check points back to
    // its row in the file.
    std::string trace() const { return "case " + std::to_string(number) + " (" + group + "): " + description; }
    bool encodes() const { return use == "both" || use == "encode"; }
    bool decodes() const { return use == "both" || use == "decode"; }
};

// A stricter reader than one that silently skips bad digits. It throws on odd length or on any
// character outside lowercase hex: in "0A" the 'A' at index 1 is below i+2, so it throws.
std::string fromHex(const std::string &hex)
{
    if (hex.size() % 2 != 0) {
        throw std::runtime_error("odd hex string " + hex);
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (hex.find_first_not_of("0123456789abcdef", i) < i + 2) {
            throw std::runtime_error("not lowercase hex: " + hex);
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::vector<Case> loadCases()
{
    std::ifstream in(VELKMSG_VECTORS);
    const nlohmann::json doc = nlohmann::json::parse(in);
    const auto &groups = doc.at("groups");
    std::vector<Case> cases;
    for (const auto &c : doc.at("cases")) {
        // cases.size()+1 is taken before the push, so the first case is number 1.
        Case k{cases.size() + 1,
               c.at("description").get<std::string>(),
               c.at("group").get<std::string>(),
               c.at("use").get<std::string>(),
               fromHex(c.at("block").get<std::string>()),
               {},
               {},
               {},
               c.value("locale", std::string()) == "latin1",
               {}};
        if (!groups.contains(k.group)) {
            throw std::runtime_error(k.trace() + ": no such group");
        }
        if (c.contains("limits")) {
            const auto &l = c["limits"];
            // value() fills in VELKMSG_NO_LIMIT for a member the limits object leaves out.
            k.limits = Limits{l.value("maxBytes", VELKMSG_NO_LIMIT), l.value("maxFields", VELKMSG_NO_LIMIT)};
        }
        if (c.contains("fields") && !c["fields"].is_null()) {
            for (const auto &f : c["fields"]) {
                k.fields.emplace_back(fromHex(f.at(0).get<std::string>()), fromHex(f.at(1).get<std::string>()));
            }
        }
        if (c.contains("body") && !c["body"].is_null()) {
            k.body = fromHex(c["body"].get<std::string>());
        }
        if (!c.at("error").is_null()) {
            const auto &e = c["error"];
            Failure f{e.at("code").get<int32_t>(), fromHex(e.at("text").get<std::string>()), {}, {}};
            // A null pair or offset stays empty, which FileIsWellFormed checks against the
            // failure's code.
            if (!e.at("pair").is_null()) {
                f.pair = e["pair"].get<size_t>();
            }
            if (!e.at("offset").is_null()) {
                f.offset = e["offset"].get<size_t>();
            }
            k.error = f;
        }
        cases.push_back(std::move(k));
    }
    return cases;
}

const std::vector<Case> &cases()
{
    // The static local loads the file once on first use, and every test shares that one vector.
    static const std::vector<Case> all = loadCases();
    return all;
}

// A text as the C functions take it: its bytes and the terminator, nothing more.
class HeapText {
  public:
    // The allocation holds exactly the text and its terminator, as heapText does in the operations
    // test.
    explicit HeapText(const std::string &s) : bytes_(new char[s.size() + 1])
    {
        std::memcpy(bytes_.get(), s.data(), s.size());
        bytes_[s.size()] = '\0';
    }
    const char *get() const { return bytes_.get(); }

  private:
    std::unique_ptr<char[]> bytes_;
};

std::string itemBytes(const item *it)
{
    // A zero length gives an empty string without reading data.
    return it->length ? std::string(reinterpret_cast<const char *>(it->data), it->length) : std::string();
}

std::string spanBytes(std::span<const std::byte> b)
{
    return std::string(reinterpret_cast<const char *>(b.data()), b.size());
}

// The block the C functions write for the case's fields and body.
std::optional<std::string> encodeWithC(const Case &c)
{
    std::unique_ptr<velkMsg, decltype(&velkMsgKill)> msg(velkMsgNew(), &velkMsgKill);
    if (!msg) {
        return std::nullopt;
    }
    for (const auto &[name, value] : c.fields) {
        if (velkMsgAddField(msg.get(), HeapText(name).get(), HeapText(value).get()) != 0) {
            ADD_FAILURE() << c.trace() << ": the field " << name << " was refused";
            return std::nullopt;
        }
    }
    if (c.body) {
        HeapBlock body(*c.body);
        if (velkMsgAddBinaryField(msg.get(), nullptr, body.get()) != 0) {
            return std::nullopt;
        }
    }
    // itemKill frees the encoding on every return path.
    std::unique_ptr<item, decltype(&itemKill)> wire(velkMsgEncode(msg.get()), &itemKill);
    if (!wire) {
        return std::nullopt;
    }
    return itemBytes(wire.get());
}

std::optional<std::string> encodeWithCpp(const Case &c)
{
    velkmsg::Message msg;
    for (const auto &[name, value] : c.fields) {
        if (!msg.add(name, value)) {
            ADD_FAILURE() << c.trace() << ": the field " << name << " was refused";
            return std::nullopt;
        }
    }
    if (c.body) {
        HeapBlock body(*c.body);
        // The body is handed over as a span over the HeapBlock's bytes, so the C++ layer also
        // reads from an allocation of exactly the body's size.
        if (!msg.setBody(std::span<const unsigned char>(body.get()->data, body.get()->length))) {
            return std::nullopt;
        }
    }
    velkmsg::Encoded wire = msg.encode();
    if (!wire) {
        return std::nullopt;
    }
    return spanBytes(wire.bytes());
}

// What a decode gave: fields and body, or a failure's code and text.
struct Outcome {
    Fields fields;
    std::optional<std::string> body;
    int32_t code = VELKMSG_OK;
    std::string text;
};

Outcome decodeWithC(const std::string &block)
{
    HeapBlock in(block);
    Outcome out;
    // velkMsgDecode2 supplies the code and the message. velkMsgDecode runs on the same block only
    // to supply the text and to agree on success or failure.
    std::unique_ptr<velkMsg, decltype(&velkMsgKill)> msg(velkMsgDecode2(in.get(), &out.code), &velkMsgKill);
    char text[1100];
    // The buffer is filled with 'x' first, so any part the decoder did not write shows up in the
    // text rather than whatever the stack held.
    std::memset(text, 'x', sizeof text);
    std::unique_ptr<velkMsg, decltype(&velkMsgKill)> again(velkMsgDecode(in.get(), text, sizeof text),
                                                           &velkMsgKill);
    EXPECT_EQ(!msg, !again) << "velkMsgDecode and velkMsgDecode2 disagree";
    if (!msg) {
        out.text = text;
        return out;
    }
    const char *name = nullptr;
    const char *value = nullptr;
    for (int32_t i = 0; velkMsgGetField(msg.get(), i, &name, &value) == 0; ++i) {
        out.fields.emplace_back(name, value);
    }
    if (const item *body = velkMsgGetBinaryFieldValue(msg.get())) {
        out.body = itemBytes(body);
    }
    return out;
}

Outcome decodeWithCpp(const std::string &block)
{
    HeapBlock in(block);
    // The span covers block.size() bytes of an exact-size HeapBlock, so a read past the block
    // leaves the allocation.
    const velkmsg::Decoded got = velkmsg::decode(std::span<const unsigned char>(in.get()->data, block.size()));
    Outcome out;
    out.code = got.code();
    if (!got) {
        out.text = std::string(got.text());
        return out;
    }
    for (velkmsg::Field f : got->fields()) {
        out.fields.emplace_back(f.name, f.value);
    }
    if (auto body = got->body()) {
        out.body = spanBytes(*body);
    }
    return out;
}

// A failing case compares only code and text. Pair and offset are checked by the report and
// failing-pair tests. A passing case compares field order and body presence as well as bytes.
void expectOutcome(const Case &c, const Outcome &got)
{
    if (c.error) {
        EXPECT_EQ(got.code, c.error->code);
        EXPECT_EQ(got.text, c.error->text);
        return;
    }
    EXPECT_EQ(got.code, VELKMSG_OK) << got.text;
    EXPECT_EQ(got.fields, c.fields);
    EXPECT_EQ(got.body, c.body);
}

// Runs `check` over the cases of the locale that is current; the cases with
// decode limits only where `limits` is set (the decodes without a report
// cannot take them).
template <class Check>
size_t forEachCase(bool latin1, Check check, bool limits = false)
{
    // Counts the cases it ran so callers can require that some exist. By default the cases with
    // limits are excluded, because decodes without a report cannot take limits.
    size_t ran = 0;
    for (const Case &c : cases()) {
        if (c.latin1 == latin1 && c.limits.has_value() == limits) {
            SCOPED_TRACE(c.trace());
            check(c);
            ++ran;
        }
    }
    return ran;
}

class Vectors : public ::testing::Test {
  protected:
    // Every test starts in the "C" LC_CTYPE. TearDown restores it so the Latin-1 test's locale
    // does not carry into later tests.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(Vectors, FileIsWellFormed)
{
    // More than 500 cases, so an empty or cut-short file cannot pass with nothing run.
    ASSERT_GT(cases().size(), 500u);
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.trace());
        EXPECT_TRUE(c.encodes() || c.decodes()) << c.use;
        EXPECT_FALSE(c.error && c.encodes()) << "a failing case is only read";
        EXPECT_FALSE(c.error && (!c.fields.empty() || c.body)) << "a failing case has no fields or body";
        EXPECT_FALSE(c.limits && c.encodes()) << "a case with limits is only read";
        EXPECT_EQ(c.limits.has_value(), c.group == "limits");
        if (c.error) {
            EXPECT_TRUE(c.error->code != VELKMSG_ERR_LIMIT || c.limits) << "only a limit gives code 8";
            if (c.error->code != VELKMSG_ERR_LIMIT) { // over maxBytes lies in no pair, over maxFields in one
                // Apart from limit failures, a failure lies in a pair exactly when its code is not
                // VELKMSG_ERR_INPUT.
                EXPECT_EQ(c.error->pair.has_value(), c.error->code != VELKMSG_ERR_INPUT);
            }
            EXPECT_EQ(c.error->pair.has_value(), c.error->offset.has_value());
        }
    }
}

TEST_F(Vectors, CFunctionsEncode)
{
    // Only this encode test and the locale and limit tests require that at least one case ran.
    EXPECT_GT(forEachCase(false, [](const Case &c) {
                  if (c.encodes()) {
                      EXPECT_EQ(encodeWithC(c), c.block);
                  }
              }),
              0u);
}

TEST_F(Vectors, CppLayerEncodes)
{
    forEachCase(false, [](const Case &c) {
        if (c.encodes()) {
            EXPECT_EQ(encodeWithCpp(c), c.block);
        }
    });
}

TEST_F(Vectors, CFunctionsDecode)
{
    forEachCase(false, [](const Case &c) {
        if (c.decodes()) {
            expectOutcome(c, decodeWithC(c.block));
        }
    });
}

TEST_F(Vectors, CppLayerDecodes)
{
    forEachCase(false, [](const Case &c) {
        if (c.decodes()) {
            expectOutcome(c, decodeWithCpp(c.block));
        }
    });
}

// The pair and offset of a failure, told by the library alone: the pairs
// before it decode, and the failing pair with them fails with the code.
TEST_F(Vectors, FailingPairIsTheFirstThatFails)
{
    forEachCase(false, [](const Case &c) {
        if (!c.error || !c.error->pair) {
            return;
        }
        const size_t pair = *c.error->pair;
        const size_t offset = *c.error->offset;
        ASSERT_GE(pair, 1u);
        ASSERT_LE(offset, c.block.size());
        // The failing pair must lie in the header, which ends at the first CRLF or at the block's
        // end.
        const size_t headerEnd = std::min(c.block.find("\r\n"), c.block.size());
        ASSERT_LE(offset, headerEnd);
        ASSERT_EQ(offset == 0, pair == 1);
        const std::string before = c.block.substr(0, offset);
        // The number of '&' before the offset must be pair-1. For example, pair 3 at offset 8 in
        // "a=1&b=2&c" has two before it.
        EXPECT_EQ(static_cast<size_t>(std::count(before.begin(), before.end(), '&')), pair - 1);
        if (pair > 1) {
            ASSERT_EQ(c.block[offset - 1], '&');
            // The block cut before the '&' that precedes the failing pair must decode. In the
            // example, "a=1&b=2" gives 2 fields.
            const Outcome head = decodeWithC(c.block.substr(0, offset - 1));
            EXPECT_EQ(head.code, VELKMSG_OK) << "the pairs before the failing one decode";
            EXPECT_EQ(head.fields.size(), pair - 1);
        }
        // The failing pair ends at the next '&' or at the header's end. Cutting the block there
        // must still fail with the case's code.
        const size_t pairEnd = std::min(c.block.find('&', offset), headerEnd);
        if (pairEnd > offset) { // an empty pair cut off alone would be a closing "&"
            EXPECT_EQ(decodeWithC(c.block.substr(0, pairEnd)).code, c.error->code)
                << "the failing pair fails where it ends";
        }
    });
}

// velkMsgDecodeWithReport on every row's block: the code velkMsgDecode2
// gives, the text velkMsgDecode writes, the same message, and on a failing
// row the row's pair and offset (0 and 0 for a failure in no pair).
TEST_F(Vectors, ReportAgreesWithTheOtherDecoders)
{
    // Runs every case, Latin-1 and limit cases included, with no limits, and compares against
    // decodeWithC's code and text.
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.trace());
        const Outcome want = decodeWithC(c.block);
        HeapBlock in(c.block);
        velkMsgDecodeReport report;
        // The report is filled with 'x' first, so fields the call leaves unwritten cannot match by
        // chance.
        std::memset(&report, 'x', sizeof report);
        std::unique_ptr<velkMsg, decltype(&velkMsgKill)> msg(velkMsgDecodeWithReport(in.get(), nullptr, &report),
                                                             &velkMsgKill);
        EXPECT_EQ(report.code, want.code);
        EXPECT_EQ(std::string(report.text), want.text);
        EXPECT_EQ(msg == nullptr, want.code != VELKMSG_OK);
        if (msg) {
            // A successful decode reports pair 0 and offset 0.
            EXPECT_EQ(report.pair, 0u);
            EXPECT_EQ(report.offset, 0u);
            Fields fields;
            const char *name = nullptr;
            const char *value = nullptr;
            for (int32_t i = 0; velkMsgGetField(msg.get(), i, &name, &value) == 0; ++i) {
                fields.emplace_back(name, value);
            }
            EXPECT_EQ(fields, want.fields);
            const item *body = velkMsgGetBinaryFieldValue(msg.get());
            EXPECT_EQ(body ? std::optional<std::string>(itemBytes(body)) : std::nullopt, want.body);
        }
        if (c.decodes() && c.error && !c.limits) { // a case with limits: DecodeWithLimits
            EXPECT_EQ(report.pair, c.error->pair.value_or(0));
            EXPECT_EQ(report.offset, c.error->offset.value_or(0));
        }
    }
}

// The cases with decode limits, through the decode that takes them: fields
// and body, or the code, text, pair and offset of the failure.
TEST_F(Vectors, DecodeWithLimits)
{
    EXPECT_GT(forEachCase(
                  false,
                  [](const Case &c) {
                      HeapBlock in(c.block);
                      const velkMsgDecodeLimits limits{c.limits->maxBytes, c.limits->maxFields};
                      velkMsgDecodeReport report;
                      std::unique_ptr<velkMsg, decltype(&velkMsgKill)> msg(
                          velkMsgDecodeWithReport(in.get(), &limits, &report), &velkMsgKill);
                      Outcome got;
                      got.code = report.code;
                      got.text = report.text;
                      const char *name = nullptr;
                      const char *value = nullptr;
                      // The msg checks keep a failed decode from reaching the field and body
                      // getters.
                      for (int32_t i = 0; msg && velkMsgGetField(msg.get(), i, &name, &value) == 0; ++i) {
                          got.fields.emplace_back(name, value);
                      }
                      if (const item *body = msg ? velkMsgGetBinaryFieldValue(msg.get()) : nullptr) {
                          got.body = itemBytes(body);
                      }
                      // A case fails exactly when it lists an error. Pair and offset default to 0
                      // for a failure in no pair.
                      EXPECT_EQ(!msg, c.error.has_value());
                      expectOutcome(c, got);
                      if (c.error) {
                          EXPECT_EQ(report.pair, c.error->pair.value_or(0));
                          EXPECT_EQ(report.offset, c.error->offset.value_or(0));
                      }
                  },
                  true),
              0u);
}

// The cases that hold only where LC_CTYPE is a glibc ISO-8859-1 locale.
// scripts/install-deps.sh generates fr_FR.ISO-8859-1.
TEST_F(Vectors, Latin1LocaleEncodes)
{
    // setlocale returns null when the locale is not installed, and the test is then skipped rather
    // than failed.
    if (!std::setlocale(LC_CTYPE, "fr_FR.ISO-8859-1")) {
        GTEST_SKIP() << "no fr_FR.ISO-8859-1 locale; scripts/install-deps.sh generates it";
    }
    EXPECT_GT(forEachCase(true, [](const Case &c) {
                  // ASSERT_TRUE inside the lambda returns from the lambda only, skipping that
                  // case's comparisons.
                  ASSERT_TRUE(c.encodes()) << "a locale case is written";
                  EXPECT_EQ(encodeWithC(c), c.block);
                  EXPECT_EQ(encodeWithCpp(c), c.block);
              }),
              0u);
}

} // namespace
