// SPDX-License-Identifier: MIT
// velkMsgEncodePairs and the C++ layer's encode(pairs): the same bytes as
// building a message and encoding it, over the test vectors and random
// fields, in the "C" and a Latin-1 locale; each refusal with its pair; memory
// running out at each allocation; and large counts of names. Every name,
// value and body is handed over in a heap block of exactly its bytes, with no
// terminator, so a read past one is a read past the allocation.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef VELKMSG_VECTORS
#include <nlohmann/json.hpp>
#endif
#ifdef VELKMSG_FAULT_INJECTION
#include "fault.h"
#endif
#include "heap_block.h"
#include "msg_helpers.h"
#include "velkmsg.hpp"

namespace {

// The pairs as the C function takes them, each text in a block of its own of
// exactly its length (none for an empty text: a null pointer).
class HeapPairs {
  public:
    explicit HeapPairs(const Fields &fields)
    {
        for (const auto &[name, value] : fields) {
            pairs_.push_back({copy(name), name.size(), copy(value), value.size()});
        }
    }
    const velkMsgPair *data() const { return pairs_.data(); }
    size_t size() const { return pairs_.size(); }
    // The pairs as views over the same blocks, for the C++ layer.
    std::vector<std::pair<std::string_view, std::string_view>> views() const
    {
        std::vector<std::pair<std::string_view, std::string_view>> out;
        for (const velkMsgPair &p : pairs_) {
            out.emplace_back(std::string_view(p.name, p.nameLength), std::string_view(p.value, p.valueLength));
        }
        return out;
    }

  private:
    const char *copy(const std::string &text)
    {
        if (text.empty()) {
            return nullptr;
        }
        blocks_.push_back(std::make_unique<char[]>(text.size()));
        std::memcpy(blocks_.back().get(), text.data(), text.size());
        return blocks_.back().get();
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<velkMsgPair> pairs_;
};

struct Outcome {
    std::optional<std::string> block; // none: refused
    int32_t code = VELKMSG_OK;
    size_t pair = 0;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os)
{
    *os << "code " << o.code << ", pair " << o.pair << ", "
        << (o.block ? std::to_string(o.block->size()) + " bytes" : std::string("no block"));
}

Outcome encodePairs(const Fields &fields, const std::optional<std::string> &body)
{
    const HeapPairs pairs(fields);
    std::optional<HeapBlock> bodyBlock;
    if (body) {
        bodyBlock.emplace(*body);
    }
    Outcome out;
    out.pair = 12345; // overwritten on every path
    item *wire = velkMsgEncodePairs(pairs.data(), pairs.size(), bodyBlock ? bodyBlock->get() : nullptr, &out.code,
                                    &out.pair);
    EXPECT_EQ(wire == nullptr, out.code != VELKMSG_OK);
    if (wire) {
        out.block = bytesOf(wire);
        itemKill(wire);
    }
    return out;
}

// The block of a message built of the same fields and body, or none when the
// message refuses a field.
std::optional<std::string> encodeMessage(const Fields &fields, const std::optional<std::string> &body)
{
    MsgPtr msg(velkMsgNew());
    for (const auto &[name, value] : fields) {
        if (velkMsgAddField(msg.get(), name.c_str(), value.c_str()) != 0) {
            return std::nullopt;
        }
    }
    if (body) {
        HeapBlock b(*body);
        EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, b.get()), 0);
    }
    ItemPtr wire(velkMsgEncode(msg.get()));
    return wire ? std::optional<std::string>(bytesOf(wire.get())) : std::nullopt;
}

std::optional<std::string> encodeWithLayer(const Fields &fields, const std::optional<std::string> &body)
{
    const HeapPairs pairs(fields);
    std::optional<HeapBlock> bodyBlock;
    if (body) {
        bodyBlock.emplace(*body);
    }
    const velkmsg::EncodeResult wire =
        body ? velkmsg::encode(pairs.views(), std::span(bodyBlock->get()->data, body->size()))
             : velkmsg::encode(pairs.views());
    if (!wire) {
        return std::nullopt;
    }
    return std::string(wire.as_string_view());
}

// The first empty name, from 1, or 0.
size_t firstEmptyName(const Fields &fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].first.empty()) {
            return i + 1;
        }
    }
    return 0;
}

// Pairs and message agree on `fields` and `body`: the same block, or, for an
// empty name, which the message takes, the pairs' refusal of it.
void expectSameAsMessage(const Fields &fields, const std::optional<std::string> &body)
{
    const std::optional<std::string> expected = encodeMessage(fields, body);
    ASSERT_TRUE(expected) << "the message refuses these fields";
    const Outcome got = encodePairs(fields, body);
    if (const size_t empty = firstEmptyName(fields)) {
        EXPECT_EQ(got, (Outcome{std::nullopt, VELKMSG_ERR_EMPTY_NAME, empty}));
        return;
    }
    EXPECT_EQ(got, (Outcome{expected, VELKMSG_OK, 0}));
    EXPECT_EQ(encodeWithLayer(fields, body), expected);
}

class PairsEncoder : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

// ---- The same bytes --------------------------------------------------------

#ifdef VELKMSG_VECTORS
std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Every row of vectors/velkmsg.json that is written (not only read), in the
// locale it names where that locale is installed. Returns how many ran.
size_t runVectorRows(bool latin1)
{
    std::ifstream in(VELKMSG_VECTORS);
    const nlohmann::json doc = nlohmann::json::parse(in);
    size_t ran = 0;
    for (const auto &c : doc.at("cases")) {
        const std::string use = c.at("use").get<std::string>();
        if ((use != "both" && use != "encode") || (c.value("locale", std::string()) == "latin1") != latin1) {
            continue;
        }
        SCOPED_TRACE(c.at("description").get<std::string>());
        Fields fields;
        for (const auto &f : c.at("fields")) {
            fields.emplace_back(fromHex(f.at(0).get<std::string>()), fromHex(f.at(1).get<std::string>()));
        }
        std::optional<std::string> body;
        if (!c.at("body").is_null()) {
            body = fromHex(c["body"].get<std::string>());
        }
        expectSameAsMessage(fields, body);
        if (!firstEmptyName(fields)) {
            EXPECT_EQ(encodePairs(fields, body).block, fromHex(c.at("block").get<std::string>()));
        }
        ++ran;
    }
    return ran;
}

TEST_F(PairsEncoder, EveryWrittenVectorGivesTheMessagesBytes)
{
    EXPECT_GT(runVectorRows(false), 300u);
}

TEST_F(PairsEncoder, EveryLatin1VectorGivesTheMessagesBytes)
{
    if (!useLatin1Locale()) {
        GTEST_SKIP() << "no Latin-1 locale; scripts/install-deps.sh generates one";
    }
    EXPECT_GT(runVectorRows(true), 0u);
}
#endif

// Random fields of every kind of byte but zero, unique names, with or
// without a body; counts on both sides of the walk and the table, and headers
// on both sides of the one-pass room.
void runRandomMessages(uint32_t seed, int messages)
{
    std::mt19937 random(seed);
    auto number = [&](int most) { return static_cast<int>(random() % static_cast<uint32_t>(most + 1)); };
    auto text = [&](int most) {
        std::string s(static_cast<size_t>(number(most)), 'x');
        const int kind = number(3); // all bytes, ASCII plain, mostly plain, all high
        for (char &c : s) {
            const int roll = number(9);
            c = static_cast<char>(kind == 0   ? 1 + number(254)
                                  : kind == 1 ? "abcXYZ019_"[number(9)]
                                  : kind == 2 ? (roll ? 'a' + number(25) : 1 + number(254))
                                              : 0x80 + number(127));
        }
        return s;
    };
    for (int m = 0; m < messages; ++m) {
        Fields fields;
        std::set<std::string> names;
        const int count = number(4) == 0 ? number(80) : number(30);
        const int longest = number(3) == 0 ? 200 : 12;
        while (static_cast<int>(fields.size()) < count) {
            std::string name = text(longest);
            if (!name.empty() && names.insert(name).second) {
                fields.emplace_back(std::move(name), text(longest));
            }
        }
        std::optional<std::string> body;
        if (number(1)) {
            body = text(100);
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", message " + std::to_string(m));
        expectSameAsMessage(fields, body);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST_F(PairsEncoder, RandomFieldsGiveTheMessagesBytes)
{
    runRandomMessages(20261214, 400);
}

TEST_F(PairsEncoder, RandomFieldsGiveTheMessagesBytesInLatin1)
{
    if (!useLatin1Locale()) {
        GTEST_SKIP() << "no Latin-1 locale; scripts/install-deps.sh generates one";
    }
    runRandomMessages(1412, 150);
}

TEST_F(PairsEncoder, NoPairsAndNoBodyIsCrLf)
{
    int32_t code = -1;
    size_t pair = 99;
    ItemPtr wire(velkMsgEncodePairs(nullptr, 0, nullptr, &code, &pair));
    ASSERT_TRUE(wire);
    EXPECT_EQ(bytesOf(wire.get()), "\r\n");
    EXPECT_EQ(code, VELKMSG_OK);
    EXPECT_EQ(pair, 0u);
    // The pair is optional; a body of zero bytes adds nothing.
    const item empty{0, nullptr};
    wire.reset(velkMsgEncodePairs(nullptr, 0, &empty, &code, nullptr));
    EXPECT_EQ(bytesOf(wire.get()), "\r\n");
}

// ---- Refusals --------------------------------------------------------------

struct Refusal {
    const char *what;
    std::vector<velkMsgPair> pairs;
    int32_t code;
    size_t pair;
};

// A text of `s` without its terminator: the literals' blocks are longer, but
// a zero byte inside is what these rows are about.
velkMsgPair pair(std::string_view name, std::string_view value)
{
    return {name.data(), name.size(), value.data(), value.size()};
}

// Names n0, n1, ... as distinct pairs, kept alive for the test.
std::vector<std::string> numbered(size_t count, const char *prefix = "n")
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        names.push_back(prefix + std::to_string(i));
    }
    return names;
}

std::vector<velkMsgPair> pairsOf(const std::vector<std::string> &names)
{
    std::vector<velkMsgPair> pairs;
    for (const std::string &name : names) {
        pairs.push_back(pair(name, "v"));
    }
    return pairs;
}

Outcome encodeRaw(const std::vector<velkMsgPair> &pairs, const item *body = nullptr)
{
    Outcome out;
    out.pair = 12345;
    item *wire = velkMsgEncodePairs(pairs.data(), pairs.size(), body, &out.code, &out.pair);
    if (wire) {
        out.block = bytesOf(wire);
        itemKill(wire);
    }
    return out;
}

TEST_F(PairsEncoder, RefusesWhatNoMessageHoldsNamingThePair)
{
    using namespace std::string_view_literals;
    const std::vector<std::string> many = numbered(40);
    auto manyWith = [&](size_t at, velkMsgPair p) {
        std::vector<velkMsgPair> pairs = pairsOf(many);
        pairs[at] = p;
        return pairs;
    };
    const Refusal rows[] = {
        {"null name with bytes", {pair("a", "1"), {nullptr, 1, "v", 1}}, VELKMSG_ERR_INPUT, 2},
        {"null value with bytes", {{"a", 1, nullptr, 2}}, VELKMSG_ERR_INPUT, 1},
        {"null name without bytes: empty", {{nullptr, 0, "v", 1}}, VELKMSG_ERR_EMPTY_NAME, 1},
        {"empty name", {pair("a", "1"), pair("b", "2"), pair("", "3")}, VELKMSG_ERR_EMPTY_NAME, 3},
        {"empty name with empty value", {pair("", "")}, VELKMSG_ERR_EMPTY_NAME, 1},
        {"zero byte in a name", {pair("a\0b"sv, "1")}, VELKMSG_ERR_NAME, 1},
        {"zero byte ending a name", {pair("x", "1"), pair("ab\0"sv, "1")}, VELKMSG_ERR_NAME, 2},
        {"zero byte in a value", {pair("a", "1\0"sv)}, VELKMSG_ERR_VALUE, 1},
        {"a zero value byte", {pair("a", "\0"sv)}, VELKMSG_ERR_VALUE, 1},
        {"repeated name", {pair("a", "1"), pair("a", "2")}, VELKMSG_ERR_ADD_FIELD, 2},
        {"repeated name, apart", {pair("ab", "1"), pair("b", "2"), pair("ab", "")}, VELKMSG_ERR_ADD_FIELD, 3},
        {"repeat among many, of an early name", manyWith(35, pair("n3", "x")), VELKMSG_ERR_ADD_FIELD, 36},
        {"repeat among many, at the walk's last", manyWith(22, pair("n21", "x")), VELKMSG_ERR_ADD_FIELD, 23},
        {"repeat among many, at the table's first", manyWith(23, pair("n0", "x")), VELKMSG_ERR_ADD_FIELD, 24},
        {"repeat among many, at the table's second", manyWith(24, pair("n23", "x")), VELKMSG_ERR_ADD_FIELD, 25},
        {"repeat among many, of a later name", manyWith(39, pair("n30", "x")), VELKMSG_ERR_ADD_FIELD, 40},
        {"empty name among many", manyWith(30, pair("", "x")), VELKMSG_ERR_EMPTY_NAME, 31},
        // The first fault decides: pairs in order, each pair's checks in order.
        {"zero byte before an empty name", {pair("a\0"sv, "1"), pair("", "2")}, VELKMSG_ERR_NAME, 1},
        {"empty name before a zero value byte", {pair("", "\0"sv)}, VELKMSG_ERR_EMPTY_NAME, 1},
        {"zero name byte before a zero value byte", {pair("a\0"sv, "\0"sv)}, VELKMSG_ERR_NAME, 1},
        {"zero value byte before a repeat", {pair("a", "1"), pair("a", "\0"sv)}, VELKMSG_ERR_VALUE, 2},
        {"null text before an empty name", {{nullptr, 0, nullptr, 3}}, VELKMSG_ERR_INPUT, 1},
    };
    for (const Refusal &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(encodeRaw(row.pairs), (Outcome{std::nullopt, row.code, row.pair}));
    }
}

TEST_F(PairsEncoder, TakesWhatAMessageHolds)
{
    // Names alike in length and first byte, or in all but case; a null value
    // without bytes is the empty value.
    const std::vector<velkMsgPair> pairs = {pair("ab", "1"), pair("ac", "2"), pair("Ab", "3"),
                                            pair("abc", "4"), {"e", 1, nullptr, 0}};
    EXPECT_EQ(encodeRaw(pairs), (Outcome{"ab=1&ac=2&Ab=3&abc=4&e=\r\n", VELKMSG_OK, 0}));
}

TEST_F(PairsEncoder, RefusesBadArgumentsBeforeAnyPair)
{
    const velkMsgPair bad{nullptr, 1, nullptr, 1};
    int32_t code = -1;
    size_t pair = 99;
    EXPECT_EQ(velkMsgEncodePairs(nullptr, 1, nullptr, &code, &pair), nullptr);
    EXPECT_EQ(code, VELKMSG_ERR_INPUT);
    EXPECT_EQ(pair, 0u);
    const item noData{3, nullptr};
    EXPECT_EQ(velkMsgEncodePairs(&bad, 1, &noData, &code, &pair), nullptr);
    EXPECT_EQ(code, VELKMSG_ERR_INPUT);
    EXPECT_EQ(pair, 0u);
    // More pairs than a block holds, refused before the first is read (the
    // array holds one).
    EXPECT_EQ(velkMsgEncodePairs(&bad, size_t{1431655765}, nullptr, &code, &pair), nullptr);
    EXPECT_EQ(code, VELKMSG_ERR_LIMIT);
    EXPECT_EQ(pair, 0u);
    // Without a place for the code nothing is encoded.
    const velkMsgPair good{"a", 1, "b", 1};
    EXPECT_EQ(velkMsgEncodePairs(&good, 1, nullptr, nullptr, &pair), nullptr);
}

// Memory that may not be read: a refused input is refused before it.
class Unreadable {
  public:
    explicit Unreadable(size_t size) : size_(size)
    {
        area_ = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Unreadable()
    {
        if (area_ != MAP_FAILED) {
            munmap(area_, size_);
        }
    }
    bool ok() const { return area_ != MAP_FAILED; }
    unsigned char *get() const { return static_cast<unsigned char *>(area_); }

  private:
    void *area_;
    size_t size_;
};

TEST_F(PairsEncoder, StopsAtTheFirstFault)
{
    Unreadable never(4096);
    ASSERT_TRUE(never.ok());
    const auto *unread = reinterpret_cast<const char *>(never.get());
    const std::vector<std::string> many = numbered(30);
    std::vector<velkMsgPair> pairs = pairsOf(many);
    pairs[27] = pair("n1", "x");
    pairs[28] = {unread, 4096, unread, 4096};
    EXPECT_EQ(encodeRaw(pairs), (Outcome{std::nullopt, VELKMSG_ERR_ADD_FIELD, 28}));
}

TEST_F(PairsEncoder, RefusesABlockOver4GiB)
{
    // A body one byte too many for the header before it; the body is never
    // read. A small header is sized by its longest form, a larger one by a
    // pass over its bytes.
    Unreadable bytes(size_t{UINT32_MAX});
    ASSERT_TRUE(bytes.ok());
    const std::string percents(1000, '%');
    const struct {
        const char *what;
        velkMsgPair pair;
        uint32_t header; // "a=", the value's escaped form, CR LF
    } rows[] = {
        {"small header", pair("a", ""), 4},
        {"large header", pair("a", percents), 3004},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const item body{UINT32_MAX - row.header + 1, bytes.get()};
        EXPECT_EQ(encodeRaw({row.pair}, &body), (Outcome{std::nullopt, VELKMSG_ERR_LIMIT, 0}));
    }
}

// ---- Many names ------------------------------------------------------------

#ifdef VELKMSG_FAULT_INJECTION
// Allocations of one encoding: the block and its item, and from the 24th
// name on the table, however many the names. (Speed is the benchmark's to
// show.)
TEST_F(PairsEncoder, ManyNamesTakeThreeAllocations)
{
    for (size_t count : {size_t{23}, size_t{24}, size_t{1000}, size_t{200000}}) {
        SCOPED_TRACE(std::to_string(count) + " names");
        // Alike in length and first byte, so that only the table tells them apart.
        const std::vector<std::string> names = numbered(count, "name_0000000");
        std::vector<velkMsgPair> pairs;
        for (const std::string &name : names) {
            pairs.push_back({name.data() + (name.size() - 8), 8, "v", 1});
        }
        heapFaultArm(0);
        const int64_t live = heapFaultLiveBlocks();
        const Outcome got = encodeRaw(pairs);
        EXPECT_EQ(heapFaultAttempts(), count < 24 ? 2u : 3u);
        EXPECT_EQ(heapFaultLiveBlocks(), live);
        ASSERT_TRUE(got.block);
        Fields fields;
        for (const velkMsgPair &p : pairs) {
            fields.emplace_back(std::string(p.name, p.nameLength), "v");
        }
        EXPECT_EQ(got.block, encodeMessage(fields, std::nullopt));
    }
}
#endif

TEST_F(PairsEncoder, ManyRepeatedNamesAreFoundAtTheFirstRepeat)
{
    const std::vector<std::string> names = numbered(100000);
    std::vector<velkMsgPair> pairs = pairsOf(names);
    pairs.insert(pairs.end(), pairs.begin(), pairs.end()); // every name twice
    EXPECT_EQ(encodeRaw(pairs), (Outcome{std::nullopt, VELKMSG_ERR_ADD_FIELD, 100001}));
    // One name over and over: the second pair.
    const std::vector<velkMsgPair> same(200000, pair("same", "v"));
    EXPECT_EQ(encodeRaw(same), (Outcome{std::nullopt, VELKMSG_ERR_ADD_FIELD, 2}));
}

// ---- Memory runs out -------------------------------------------------------

#ifdef VELKMSG_FAULT_INJECTION
// Each allocation fails in turn, alone and with every one after it: the
// encoding either completes with the right bytes or fails with the memory
// code in no pair, leaving nothing allocated.
TEST_F(PairsEncoder, FailsCleanlyWhenMemoryRunsOut)
{
    const std::vector<std::string> many = numbered(100);
    Fields manyFields;
    for (const std::string &name : many) {
        manyFields.emplace_back(name, "value " + name);
    }
    const std::pair<const char *, Fields> inputs[] = {
        {"few pairs", {{"a", "1 2"}, {"b_c", "x&y"}}},
        {"many pairs, with the table", manyFields},
    };
    for (const auto &[what, fields] : inputs) {
        for (const bool persistent : {false, true}) {
            SCOPED_TRACE(std::string(what) + (persistent ? ", every allocation from one on fails" : ""));
            const std::optional<std::string> body = std::string("BIN");
            const std::optional<std::string> expected = encodeMessage(fields, body);
            int failed = 0;
            for (uint64_t n = 1; n < 100; ++n) {
                const int64_t live = heapFaultLiveBlocks();
                persistent ? heapFaultArmFrom(n) : heapFaultArm(n);
                const Outcome got = encodePairs(fields, body);
                const bool injected = heapFaultInjected() != 0;
                heapFaultDisarm();
                EXPECT_EQ(heapFaultLiveBlocks(), live) << "allocation " << n;
                if (!injected) {
                    EXPECT_EQ(got, (Outcome{expected, VELKMSG_OK, 0}));
                    break;
                }
                if (got.block) {
                    EXPECT_EQ(got, (Outcome{expected, VELKMSG_OK, 0})) << "allocation " << n;
                } else {
                    EXPECT_EQ(got, (Outcome{std::nullopt, VELKMSG_ERR_MEMORY, 0})) << "allocation " << n;
                    ++failed;
                }
            }
            EXPECT_GE(failed, 2);
        }
    }
}
#endif

// ---- The C++ layer ---------------------------------------------------------

std::string textOf(const velkmsg::EncodeResult &wire)
{
    return std::string(wire.as_string_view());
}

TEST_F(PairsEncoder, LayerTakesRangesOfStringLikePairs)
{
    using namespace std::string_literals;
    const std::string expected = "a=1%202&b_c=x%26y\r\nBIN";
    const std::vector<std::pair<std::string, std::string>> strings = {{"a", "1 2"}, {"b_c", "x&y"}};
    EXPECT_EQ(textOf(velkmsg::encode(strings, "BIN")), expected);
    const std::map<std::string, std::string> sorted = {{"b_c", "x&y"}, {"a", "1 2"}};
    EXPECT_EQ(textOf(velkmsg::encode(sorted, "BIN")), expected);
    const std::array<std::pair<const char *, std::string_view>, 2> mixed = {{{"a", "1 2"}, {"b_c", "x&y"}}};
    EXPECT_EQ(textOf(velkmsg::encode(mixed, std::string("BIN"))), expected);
    // A message's fields, a view over them, and a transform giving views.
    MsgPtr msg;
    ASSERT_TRUE(msg.add("a", "1 2"));
    ASSERT_TRUE(msg.add("b_c", "x&y"));
    ASSERT_TRUE(msg.add("dropped", ""));
    const velkmsg::FieldRange fields = msg.fields();
    EXPECT_EQ(textOf(velkmsg::encode(fields | std::views::take(2), "BIN")), expected);
    auto asViews = strings | std::views::transform([](const auto &p) {
                       return std::pair<std::string_view, std::string_view>(p.first, p.second);
                   });
    EXPECT_EQ(textOf(velkmsg::encode(asViews, "BIN")), expected);
    // No body and an empty body are the same block.
    EXPECT_EQ(textOf(velkmsg::encode(strings)), "a=1%202&b_c=x%26y\r\n");
    EXPECT_EQ(textOf(velkmsg::encode(strings, ""s)), "a=1%202&b_c=x%26y\r\n");
    const velkmsg::EncodeResult none = velkmsg::encode(std::vector<std::pair<std::string, std::string>>());
    EXPECT_EQ(none.as_string_view(), "\r\n");
    EXPECT_EQ(none.code(), VELKMSG_OK);
    // More than the layer's own room for pairs.
    std::vector<std::pair<std::string, std::string>> lots;
    for (const std::string &name : numbered(50)) {
        lots.emplace_back(name, "v");
    }
    Fields lotsFields(lots.begin(), lots.end());
    EXPECT_EQ(textOf(velkmsg::encode(lots)), encodeMessage(lotsFields, std::nullopt));
    // What the layer gives is an Encoded, and decodes.
    velkmsg::Encoded kept = velkmsg::encode(strings, "BIN");
    const velkmsg::Decoded back = velkmsg::decode(kept);
    ASSERT_TRUE(back);
    EXPECT_EQ(fieldsOf(back->get()), Fields(strings.begin(), strings.end()));
}

TEST_F(PairsEncoder, LayerReportsTheFailureAndItsPair)
{
    using namespace std::string_literals;
    struct Row {
        std::vector<std::pair<std::string, std::string>> pairs;
        int32_t code;
        size_t pair;
    };
    const Row rows[] = {
        {{{"a", "1"}, {"a", "2"}}, VELKMSG_ERR_ADD_FIELD, 2},
        {{{"a", "1"}, {"", "2"}}, VELKMSG_ERR_EMPTY_NAME, 2},
        {{{"a\0b"s, "1"}}, VELKMSG_ERR_NAME, 1},
        {{{"a", "1"}, {"b", "\0"s}}, VELKMSG_ERR_VALUE, 2},
    };
    for (const Row &row : rows) {
        const velkmsg::EncodeResult got = velkmsg::encode(row.pairs);
        EXPECT_FALSE(got);
        EXPECT_EQ(got.size(), 0u);
        EXPECT_EQ(got.code(), row.code);
        EXPECT_EQ(got.pair(), row.pair);
    }
    const std::vector<std::pair<const char *, const char *>> nullName = {{"a", "1"}, {nullptr, "2"}};
    const velkmsg::EncodeResult got = velkmsg::encode(nullName);
    EXPECT_EQ(got.code(), VELKMSG_ERR_INPUT);
    EXPECT_EQ(got.pair(), 2u);
}

// Elements made on the fly may hold views, never strings of their own.
using OwnStrings = decltype(std::declval<const std::vector<int> &>() | std::views::transform([](int) {
                                return std::pair<std::string, std::string>();
                            }));
using OwnViews = decltype(std::declval<const std::vector<int> &>() | std::views::transform([](int) {
                              return std::pair<std::string_view, const char *>();
                          }));
static_assert(!velkmsg::detail::pair_range<OwnStrings>);
static_assert(velkmsg::detail::pair_range<OwnViews>);
static_assert(velkmsg::detail::pair_range<std::map<std::string, std::string> &>);
static_assert(velkmsg::detail::pair_range<velkmsg::FieldRange>);
static_assert(!velkmsg::detail::pair_range<std::vector<std::pair<int, std::string>>>);

} // namespace
