// SPDX-License-Identifier: MIT
// The test vectors of docs/format.md, read from the document itself and checked
// against the library, so the reference for peer authors cannot drift from it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "velkmsg.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The rows of the table under `heading`, each cut into its cells.
std::vector<std::vector<std::string>> tableRows(const std::string &heading)
{
    std::ifstream in(VELKMSG_FORMAT_DOC);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            inside = line == heading;
        } else if (inside && line.rfind("| `", 0) == 0) {
            std::vector<std::string> cells;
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
        ASSERT_EQ(row.size(), 3u);
        SCOPED_TRACE(row[0] + "|" + row[1]);
        velkmsg::Message msg;
        for (const auto &[name, value] : pairsIn(row[0])) {
            ASSERT_TRUE(msg.add(name, value));
        }
        if (row[1].find("zero bytes") != std::string::npos) {
            ASSERT_TRUE(msg.setBody({}));
        } else if (auto body = tokens(row[1]); !body.empty()) {
            ASSERT_TRUE(msg.setBody(std::as_bytes(std::span(body[0]))));
        }
        velkmsg::Encoded wire = msg.encode();
        ASSERT_TRUE(wire);
        EXPECT_EQ(textOf(wire.bytes()), tokens(row[2]).at(0));
    }
}

TEST(FormatDoc, WritingVectorsEncodeAsDocumented)
{
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    checkWritingTable("### Writing", 5);
}

// The plain set follows the caller's locale: the same fields are written
// otherwise in a Latin-1 locale. scripts/install-deps.sh installs it.
TEST(FormatDoc, WritingVectorsInALatin1LocaleEncodeAsDocumented)
{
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
    value.reset();
    EXPECT_FALSE(msg.encode()) << "a block of 2^32 bytes cannot be an item";
    // The message is unchanged and still reads back its one field.
    auto kept = msg.find(name.c_str());
    ASSERT_TRUE(kept);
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
        bool fails = std::regex_search(expect, code, std::regex("^ code (\\d)(, `([^`]*)`)?"));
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
            EXPECT_EQ(gotBody.has_value(), !body.empty());
            if (gotBody && !body.empty()) {
                EXPECT_EQ(textOf(*gotBody), body[0]);
            }
        }
    }
}

} // namespace
