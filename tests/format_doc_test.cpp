// The test vectors of docs/format.md, read from the document itself and checked
// against the library, so the reference for peer authors cannot drift from it.
#include <gtest/gtest.h>

#include <fstream>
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

TEST(FormatDoc, WritingVectorsEncodeAsDocumented)
{
    auto rows = tableRows("### Writing");
    ASSERT_GE(rows.size(), 5u);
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
                    EXPECT_EQ(got.text(), code[3].str());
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
