// SPDX-License-Identifier: MIT
// The test vectors of docs/format.md, read from the document itself and checked
// against the library, so the reference for peer authors cannot drift from it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifdef VELKMSG_FAULT_INJECTION
#include "fault.h"
#endif
#include "velkmsg.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The rows of the table under `heading`, each cut into its cells.
std::vector<std::vector<std::string>> tableRows(const std::string &heading)
{
    // If the document cannot be opened, getline fails at once and no rows come back; each caller's
    // row-count assertion catches that.
    std::ifstream in(VELKMSG_FORMAT_DOC);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Any line starting with "#", of any level, ends the current section, and only an exact
        // match of the heading opens one.
        if (line.rfind("#", 0) == 0) {
            inside = line == heading;
        } else if (inside && line.rfind("| `", 0) == 0) {
            std::vector<std::string> cells;
            // Dropping the leading "|" and splitting on "|" yields no empty cell after the closing
            // "|". For example, "| `a` | `b` |" gives " `a` " and " `b` ", with the spaces kept
            // that the "^ code" patterns below rely on.
            std::stringstream cut(line.substr(1));
            for (std::string cell; std::getline(cut, cell, '|');) {
                cells.push_back(cell);
            }
            rows.push_back(cells);
        }
    }
    return rows;
}

// A backticked token of the document: a C string literal ("a\r\n\x7F\0") or plain text.
std::string bytesOf(const std::string &token)
{
    // Anything not wrapped in double quotes, a lone quote included, is taken as literal text.
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        return token;
    }
    std::string out;
    for (size_t i = 1; i + 1 < token.size(); ++i) {
        if (token[i] != '\\') {
            out += token[i];
            continue;
        }
        char c = token[++i];
        if (c == 'x') {
            out += static_cast<char>(std::stoi(token.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == '0' ? '\0' : c;
        }
    }
    return out;
}

// Collects every capture group of every match, in order, each passed through bytesOf; with the
// default pattern that is each backticked token of the cell.
std::vector<std::string> tokens(const std::string &cell, const std::regex &pattern = std::regex("`([^`]*)`"))
{
    std::vector<std::string> out;
    for (std::sregex_iterator m(cell.begin(), cell.end(), pattern), end; m != end; ++m) {
        for (size_t g = 1; g < m->size(); ++g) {
            out.push_back(bytesOf((*m)[g]));
        }
    }
    return out;
}

Pairs pairsIn(const std::string &cell)
{
    // Two groups per match give name and value alternately, so t holds them in pairs.
    std::vector<std::string> t = tokens(cell, std::regex("`([^`]*)` = `([^`]*)`"));
    Pairs out;
    for (size_t i = 0; i + 1 < t.size(); i += 2) {
        out.emplace_back(t[i], t[i + 1]);
    }
    return out;
}

std::string textOf(std::span<const std::byte> bytes)
{
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Encodes each row of the writing table under `heading` and compares the bytes.
void checkWritingTable(const std::string &heading, size_t atLeast)
{
    auto rows = tableRows(heading);
    ASSERT_GE(rows.size(), atLeast);
    for (const auto &row : rows) {
        // A writing row has three cells: the fields, the body, and the expected encoding.
        ASSERT_EQ(row.size(), 3u);
        SCOPED_TRACE(row[0] + "|" + row[1]);
        velkmsg::Message msg;
        for (const auto &[name, value] : pairsIn(row[0])) {
            ASSERT_TRUE(msg.add(name, value));
        }
        // "zero bytes" sets an empty body, which differs from a row with no body token at all,
        // where setBody is never called.
        if (row[1].find("zero bytes") != std::string::npos) {
            ASSERT_TRUE(msg.setBody({}));
        } else if (auto body = tokens(row[1]); !body.empty()) {
            ASSERT_TRUE(msg.setBody(std::as_bytes(std::span(body[0]))));
        }
        velkmsg::Encoded wire = msg.encode();
        ASSERT_TRUE(wire);
        // at(0) throws if the expected cell has no backticked token, so a malformed row fails
        // instead of comparing against nothing.
        EXPECT_EQ(textOf(wire.bytes()), tokens(row[2]).at(0));
    }
}

TEST(FormatDoc, WritingVectorsEncodeAsDocumented)
{
    // The plain set follows LC_CTYPE, so the default vectors are checked in the C locale.
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    checkWritingTable("### Writing", 5);
}

// The plain set follows the caller's locale: the same fields are written
// otherwise in a Latin-1 locale. scripts/install-deps.sh installs it.
TEST(FormatDoc, WritingVectorsInALatin1LocaleEncodeAsDocumented)
{
    // This test asserts rather than skips when the locale is missing.
    ASSERT_NE(setlocale(LC_CTYPE, "fr_FR.ISO-8859-1"), nullptr)
        << "the fr_FR.ISO-8859-1 locale is missing; scripts/install-deps.sh installs it";
    checkWritingTable("### Writing in a Latin-1 locale", 4);
    setlocale(LC_CTYPE, "C");
}

// The rows of "Size limit": a value of N copies of one byte, and a block that
// would pass 4 GiB - 1 bytes is refused without touching the message.
TEST(FormatDoc, SizeLimitAsDocumented)
{
    auto rows = tableRows("### Size limit");
    ASSERT_EQ(rows.size(), 1u);
    std::smatch m;
    // The count has to satisfy the arithmetic checked below; with a one-byte name, 1 + 1 + 3 ×
    // 1431655764 + 2 = 4294967296.
    ASSERT_TRUE(std::regex_search(rows[0][0], m, std::regex("`([^`]*)` = (\\d+) × `([^`]*)`")));
    const std::string name = bytesOf(m[1]);
    const std::string unit = bytesOf(m[3]);
    const unsigned long long count = std::stoull(m[2]);
    ASSERT_EQ(unit.size(), 1u);
    ASSERT_NE(rows[0][1].find("encoding fails"), std::string::npos);
    std::smatch size;
    ASSERT_TRUE(std::regex_search(rows[0][1], size, std::regex("would be (\\d+) bytes")));
    // The document's arithmetic: name, "=", three bytes per escaped unit, CR LF.
    EXPECT_EQ(name.size() + 1 + 3 * count + 2, std::stoull(size[1]));
    // 2^32 is one more than the largest length an item's 32-bit length field holds.
    EXPECT_EQ(std::stoull(size[1]), 4294967296ull) << "one byte past the largest block";

    // The value as one exact-size heap block; the message takes its own copy.
    std::unique_ptr<char, decltype(&std::free)> value(static_cast<char *>(std::malloc(count + 1)), &std::free);
    if (!value) {
        GTEST_SKIP() << "not enough memory for a value of " << count << " bytes";
    }
    std::memset(value.get(), unit[0], count);
    value.get()[count] = '\0';
    velkmsg::Message msg;
    ASSERT_TRUE(msg);
    if (!msg.add(name.c_str(), static_cast<const char *>(value.get()))) {
        GTEST_SKIP() << "not enough memory to add a value of " << count << " bytes";
    }
    // Freed before encoding so the caller's value and the message's copy are not both held while
    // encode runs.
    value.reset();
    EXPECT_FALSE(msg.encode()) << "a block of 2^32 bytes cannot be an item";
    // The message is unchanged and still reads back its one field.
    auto kept = msg.find(name.c_str());
    ASSERT_TRUE(kept);
    // The field still has all count bytes after the failed encode.
    EXPECT_EQ(kept->size(), count);
}

TEST(FormatDoc, ReadingVectorsDecodeAsDocumented)
{
    auto rows = tableRows("### Reading");
    ASSERT_GE(rows.size(), 20u);
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        const std::string &expect = row[1];
        std::smatch code;
        // A failing row's cell opens with " code" and a single digit, optionally followed by the
        // expected text in backticks.
        bool fails = std::regex_search(expect, code, std::regex("^ code (\\d)(, `([^`]*)`)?"));
        // Every backticked input in the first cell is decoded separately against the same
        // expectation.
        for (const std::string &input : tokens(row[0])) {
            SCOPED_TRACE(row[0] + "|" + expect + "| input " + input);
            velkmsg::Decoded got = velkmsg::decode(std::string_view(input));
            if (fails) {
                EXPECT_EQ(got.code(), std::stoi(code[1]));
                if (code[3].matched) {
                    EXPECT_EQ(got.text(), bytesOf(code[3].str()));
                }
                continue;
            }
            if (!got) {
                ADD_FAILURE() << got.text();
                continue;
            }
            Pairs fields;
            for (velkmsg::Field f : got.message().fields()) {
                fields.emplace_back(f.name, f.value);
            }
            EXPECT_EQ(fields, pairsIn(expect));
            auto body = tokens(expect, std::regex("body `([^`]*)`"));
            auto gotBody = got.message().body();
            // A row with no "body `...`" token expects no body at all, not an empty one.
            EXPECT_EQ(gotBody.has_value(), !body.empty());
            if (gotBody && !body.empty()) {
                EXPECT_EQ(textOf(*gotBody), body[0]);
            }
        }
    }
}

// The failures table: every code from 0 to the last, each with the text the
// library gives for a block that fails with it.
TEST(FormatDoc, FailuresTableMatchesTheLibrary)
{
    // This section is scanned separately because its rows start with a number, not a backtick. A
    // row with no backticked text, as for code 0, maps to the empty string.
    std::ifstream in(VELKMSG_FORMAT_DOC);
    std::map<int32_t, std::string> texts;
    bool inside = false;
    std::smatch row;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            inside = line == "## Failures";
        } else if (inside && std::regex_search(line, row, std::regex("^\\| (\\d+) \\| ([^|]*) \\|"))) {
            const std::vector<std::string> quoted = tokens(row[2]);
            texts[std::stoi(row[1])] = quoted.empty() ? "" : quoted[0];
        }
    }
    std::map<int32_t, std::string> want;
    // Only the keys matter here: together with the size check, they demand one row for each code
    // from VELKMSG_OK through VELKMSG_ERR_LIMIT.
    for (int32_t code = VELKMSG_OK; code <= VELKMSG_ERR_LIMIT; ++code) {
        want[code] = "";
    }
    ASSERT_EQ(texts.size(), want.size()) << "one row per code, 0 to VELKMSG_ERR_LIMIT";
    struct Failing {
        int32_t code;
        std::string block;
        velkMsgDecodeLimits limits;
        // Replaces the NAME placeholder in the table's text; "n1" is the repeated name whose
        // second add fails.
        std::string name; // stands for NAME in the table
    } failing[] = {
        {VELKMSG_ERR_INPUT, "", {VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT}, ""},
        {VELKMSG_ERR_MISSING_EQUALS, "a", {VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT}, ""},
        {VELKMSG_ERR_NAME, "%zz=1", {VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT}, ""},
        {VELKMSG_ERR_VALUE, "a=%zz", {VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT}, ""},
        {VELKMSG_ERR_ADD_FIELD, "n1=1&n1=2", {VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT}, "n1"},
        {VELKMSG_ERR_EMPTY_NAME, "=1", {VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT}, ""},
        {VELKMSG_ERR_LIMIT, "a=1&b=2", {VELKMSG_NO_LIMIT, 1}, ""},
    };
    for (const Failing &f : failing) {
        SCOPED_TRACE("code " + std::to_string(f.code));
        std::string text = texts[f.code];
        if (const size_t at = text.find("NAME"); at != std::string::npos) {
            text.replace(at, 4, f.name);
        }
        // One spare byte keeps the data pointer valid for the empty block, while the item's length
        // excludes it.
        auto bytes = std::make_unique<unsigned char[]>(f.block.size() + 1);
        std::memcpy(bytes.get(), f.block.data(), f.block.size());
        const item block{static_cast<uint32_t>(f.block.size()), bytes.get()};
        velkMsgDecodeReport report;
        EXPECT_EQ(velkMsgDecodeWithReport(&block, &f.limits, &report), nullptr);
        EXPECT_EQ(report.code, f.code);
        EXPECT_EQ(std::string(report.text), text);
    }
#ifdef VELKMSG_FAULT_INJECTION
    // The message itself cannot be made: its first allocation fails.
    const unsigned char ok[] = {'a', '=', '1'};
    const item block{sizeof ok, const_cast<unsigned char *>(ok)};
    char text[64];
    heapFaultArm(1);
    EXPECT_EQ(velkMsgDecode(&block, text, sizeof text), nullptr);
    heapFaultDisarm();
    EXPECT_EQ(std::string(text), texts[VELKMSG_ERR_MEMORY]);
#endif
}

// The limits table: each block read with its limits, with the code, text
// and place of a failure or the fields and body it gives.
TEST(FormatDoc, LimitsVectorsDecodeAsDocumented)
{
    auto rows = tableRows("### Limits");
    ASSERT_GE(rows.size(), 10u);
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 3u);
        SCOPED_TRACE(row[0] + "|" + row[1] + "|" + row[2]);
        std::smatch bound;
        // Both limits start unlimited; the second cell may set bytes, fields, both or neither.
        velkMsgDecodeLimits limits{VELKMSG_NO_LIMIT, VELKMSG_NO_LIMIT};
        if (std::regex_search(row[1], bound, std::regex("bytes (\\d+)"))) {
            limits.maxBytes = static_cast<uint32_t>(std::stoul(bound[1]));
        }
        if (std::regex_search(row[1], bound, std::regex("fields (\\d+)"))) {
            limits.maxFields = static_cast<uint32_t>(std::stoul(bound[1]));
        }
        const std::string input = tokens(row[0]).at(0);
        auto bytes = std::make_unique<unsigned char[]>(input.size() + 1);
        std::memcpy(bytes.get(), input.data(), input.size());
        const item block{static_cast<uint32_t>(input.size()), bytes.get()};
        velkMsgDecodeReport report;
        // The result is wrapped so that it converts to false when decoding returned null.
        velkmsg::Message got(velkMsgDecodeWithReport(&block, &limits, &report));
        const std::string &expect = row[2];
        std::smatch code;
        // With "no pair", groups 4 and 5 do not match, so the report's pair and offset are
        // expected to be 0.
        if (std::regex_search(expect, code, std::regex("^ code (\\d), `([^`]*)`, (no pair|pair (\\d+) at byte (\\d+))"))) {
            EXPECT_FALSE(got);
            EXPECT_EQ(report.code, std::stoi(code[1]));
            EXPECT_EQ(std::string(report.text), code[2].str());
            EXPECT_EQ(report.pair, code[4].matched ? std::stoul(code[4]) : 0u);
            EXPECT_EQ(report.offset, code[5].matched ? std::stoul(code[5]) : 0u);
            continue;
        }
        ASSERT_TRUE(got) << report.text;
        Pairs fields;
        for (velkmsg::Field f : got.fields()) {
            fields.emplace_back(f.name, f.value);
        }
        EXPECT_EQ(fields, pairsIn(expect));
        auto body = tokens(expect, std::regex("body `([^`]*)`"));
        auto gotBody = got.body();
        // A body is asserted here, so a row expecting one cannot go on to read body[0] of an empty
        // list.
        ASSERT_EQ(gotBody.has_value(), !body.empty());
        if (gotBody) {
            EXPECT_EQ(textOf(*gotBody), body[0]);
        }
    }
}

} // namespace
