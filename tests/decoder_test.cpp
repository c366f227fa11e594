// SPDX-License-Identifier: MIT
// The decoder: what it reads, what it refuses, and how it says so.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "heap_block.h"
#include "msg_helpers.h"

namespace {

struct Decoded {
    int32_t code;
    std::string text; // from velkMsgDecode on the same input
    Fields fields;
    std::pair<bool, std::string> body;
};

// Decodes `in` through both functions and checks that they agree.
Decoded decode(const item *in)
{
    Decoded out{};
    MsgPtr msg(velkMsgDecode2(in, &out.code));
    char text[256];
    memset(text, 'Z', sizeof text);
    MsgPtr again(velkMsgDecode(in, text, sizeof text));
    EXPECT_EQ(msg == nullptr, again == nullptr);
    EXPECT_EQ(msg == nullptr, out.code != 0);
    if (msg) {
        out.fields = fieldsOf(msg.get());
        out.body = bodyOf(msg.get());
        EXPECT_EQ(fieldsOf(again.get()), out.fields);
        EXPECT_EQ(bodyOf(again.get()), out.body);
        EXPECT_EQ(text[0], 'Z') << "the text buffer is untouched on success";
    } else {
        out.text = text;
    }
    return out;
}

// Decodes `bytes` from a heap block of exactly their size.
Decoded decode(const std::string &bytes)
{
    HeapBlock in(bytes);
    return decode(in.get());
}

// Bytes that end where readable memory ends: the page after them is mapped
// without access, so reading one byte past them crashes in any build.
class BlockBeforeGuardPage {
public:
    explicit BlockBeforeGuardPage(const std::string &bytes)
    {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes.size() + page - 1) / page * page + page;
        void *area = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) {
            return;
        }
        area_ = static_cast<unsigned char *>(area);
        unsigned char *guard = area_ + size_ - page;
        if (mprotect(guard, page, PROT_NONE) != 0) {
            return;
        }
        memcpy(guard - bytes.size(), bytes.data(), bytes.size());
        item_ = item{static_cast<uint32_t>(bytes.size()), guard - bytes.size()};
    }
    ~BlockBeforeGuardPage()
    {
        if (area_) {
            munmap(area_, size_);
        }
    }
    BlockBeforeGuardPage(const BlockBeforeGuardPage &) = delete;
    BlockBeforeGuardPage &operator=(const BlockBeforeGuardPage &) = delete;

    // Null when the pages could not be set up.
    const item *get() const { return item_.data ? &item_ : nullptr; }

private:
    unsigned char *area_ = nullptr;
    size_t size_ = 0;
    item item_{0, nullptr};
};

// A block that decodes, and the fields and body it gives.
const std::pair<bool, std::string> noBody{false, ""};
struct ReadCase {
    std::string input;
    Fields fields;
    std::pair<bool, std::string> body;
};

void expectRead(const Decoded &d, const ReadCase &c)
{
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.fields, c.fields);
    EXPECT_EQ(d.body, c.body);
}

TEST(Decode, ReadsTable)
{
    const ReadCase cases[] = {
        {"\r\n", {}, noBody},
        {"a=1", {{"a", "1"}}, noBody},
        {"a=1\r\n", {{"a", "1"}}, noBody},
        {"a=1\r\nX", {{"a", "1"}}, {true, "X"}},
        {"a=1&", {{"a", "1"}}, noBody},
        {"a=", {{"a", ""}}, noBody},
        {"a=&b=", {{"a", ""}, {"b", ""}}, noBody},
        {"a=b=c", {{"a", "b=c"}}, noBody},
        {"a%3Db=%26", {{"a=b", "&"}}, noBody},
        {"a=x\ry", {{"a", "x\ry"}}, noBody},
        {"a=x\ny", {{"a", "x\ny"}}, noBody},
        {"a=1+2", {{"a", "1+2"}}, noBody},
        {"a=1%202&b_c=x%26y\r\nBIN", {{"a", "1 2"}, {"b_c", "x&y"}}, {true, "BIN"}},
        {"a=1\r\n\r\nb=2\r\n", {{"a", "1"}}, {true, "\r\nb=2\r\n"}},
        {"a=1\r", {{"a", "1\r"}}, noBody},
        {"a=1\r\r\nB", {{"a", "1\r"}}, {true, "B"}},
        {std::string("a=x\0y&b=2", 9), {{"a", "x"}, {"b", "2"}}, noBody},
        {"a=x%00y&b=%41", {{"a", "x"}, {"b", "A"}}, noBody},
        {std::string("\r\n\0", 3), {}, {true, std::string("\0", 1)}},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.input);
        expectRead(decode(c.input), c);
    }
}

TEST(Decode, HeaderEndAtTheBlockEnd)
{
    // The header end is looked for up to the block's last byte and no
    // further: a block ending in CR has no CR LF, whatever follows it in
    // memory. Each block here ends just before a page that cannot be read.
    const ReadCase cases[] = {
        {"a=1\r", {{"a", "1\r"}}, noBody},
        {"a=1\r\r", {{"a", "1\r\r"}}, noBody},
        {"a=1&b=\r", {{"a", "1"}, {"b", "\r"}}, noBody},
        {"a=1\r\n", {{"a", "1"}}, noBody},
        {"a=1\r\nB\r", {{"a", "1"}}, {true, "B\r"}},
        {"a=1\n\r", {{"a", "1\n\r"}}, noBody},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.input);
        BlockBeforeGuardPage block(c.input);
        ASSERT_NE(block.get(), nullptr);
        expectRead(decode(block.get()), c);
    }
    // A lone CR: one pair with no "=".
    BlockBeforeGuardPage cr("\r");
    ASSERT_NE(cr.get(), nullptr);
    EXPECT_EQ(decode(cr.get()).code, VELKMSG_ERR_MISSING_EQUALS);
}

TEST(Decode, RefusesTable)
{
    const std::pair<std::string, std::pair<int32_t, std::string>> cases[] = {
        {"&a=1", {3, "missing '=' in name value pair"}},
        {"a=1&&b=2", {3, "missing '=' in name value pair"}},
        {"a&=b", {3, "missing '=' in name value pair"}},
        {"a", {3, "missing '=' in name value pair"}},
        {"a=1&b\r\nc=3", {3, "missing '=' in name value pair"}},
        {"=1", {7, "empty name"}},
        {"=", {7, "empty name"}},
        {"a=1&=2", {7, "empty name"}},
        {"a%2=1", {4, "Could not decode name"}},
        {"%zz=%zz", {4, "Could not decode name"}}, // the name is checked first
        {"a=%zz", {5, "Could not decode value"}},
        {"a=100%", {5, "Could not decode value"}},
        {"a=1&a=2", {6, "Could not add field a"}},
        {"a%20b=1&a%20b=2", {6, "Could not add field a b"}},
        {"a%00x=1&a=2", {6, "Could not add field a"}},
        {"%25s%25n=1&%25s%25n=2", {6, "Could not add field %s%n"}},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input);
        Decoded d = decode(input);
        EXPECT_EQ(d.code, expected.first);
        EXPECT_EQ(d.text, expected.second);
    }
}

TEST(Decode, InvalidInput)
{
    std::string text(32, 'Z');
    int32_t code = -1;
    unsigned char byte = 'a';
    item nullData{1, nullptr};
    item empty{0, &byte};
    const item *inputs[] = {nullptr, &nullData, &empty};
    for (const item *in : inputs) {
        EXPECT_EQ(velkMsgDecode2(in, &code), nullptr);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(velkMsgDecode(in, text.data(), text.size()), nullptr);
        EXPECT_STREQ(text.c_str(), "invalid message body");
    }
}

TEST(Decode, NullCodePlaceDecodesNothing)
{
    HeapBlock in("a=1\r\n");
    EXPECT_EQ(velkMsgDecode2(in.get(), nullptr), nullptr);
}

TEST(Decode, TextBufferRules)
{
    HeapBlock block("=1");
    const item *in = block.get();
    // Null buffer and size 0: nothing written, still a failure.
    EXPECT_EQ(velkMsgDecode(in, nullptr, 100), nullptr);
    char untouched = 'Z';
    EXPECT_EQ(velkMsgDecode(in, &untouched, 0), nullptr);
    EXPECT_EQ(untouched, 'Z');

    struct Case {
        size_t size;
        std::string expected; // every byte of the buffer
    } cases[] = {
        {1, std::string(1, '\0')},
        {2, std::string("e\0", 2)},
        {6, std::string("empty\0", 6)},
        {11, std::string("empty name\0", 11)},
        {14, std::string("empty name\0\0\0\0", 14)},
    };
    for (const Case &c : cases) {
        std::string buffer(c.size, 'Z');
        EXPECT_EQ(velkMsgDecode(in, buffer.data(), buffer.size()), nullptr);
        EXPECT_EQ(buffer, c.expected) << c.size;
    }
}

TEST(Decode, LongNameIsCutInTheText)
{
    std::string name(3000, 'n');
    HeapBlock in(name + "=1&" + name + "=2");
    std::string buffer(2000, 'Z');
    EXPECT_EQ(velkMsgDecode(in.get(), buffer.data(), buffer.size()), nullptr);
    std::string expected = ("Could not add field " + name).substr(0, 1023);
    EXPECT_EQ(std::string(buffer.c_str()), expected);
    EXPECT_EQ(buffer.find_first_not_of('\0', expected.size()), std::string::npos);
}

TEST(Decode, LargeMessageReportsItsFirstFailure)
{
    // Past a few dozen fields names are found through the index, and past a
    // few thousand each pair is read one pair ahead of its add; the failure
    // reported must still be the first one in the block.
    for (const int count : {100, 5000}) {
        SCOPED_TRACE(std::to_string(count) + " fields first");
        std::string distinct;
        for (int i = 0; i < count; ++i) {
            distinct += "k" + std::to_string(i) + "=v&";
        }
        std::string spacer; // pushes a repeat past the fields still waiting for their check
        for (int i = 0; i < 40; ++i) {
            spacer += "s" + std::to_string(i) + "=v&";
        }
        const std::pair<std::string, std::pair<int32_t, std::string>> cases[] = {
            {"k5=x&k7=x", {6, "Could not add field k5"}},
            {"k5=x&k7=x&k9=x\r\nbody", {6, "Could not add field k5"}},
            {"k5=x&b=%zz", {6, "Could not add field k5"}},
            {"k5=x&b", {6, "Could not add field k5"}},
            {"k5=x&=1", {6, "Could not add field k5"}},
            {"b=%zz&k5=x", {5, "Could not decode value"}},
            {"b%zz=1&k5=x", {4, "Could not decode name"}},
            {"new=1&new=2&k5=x", {6, "Could not add field new"}},
            {spacer + "k5=x&" + spacer.substr(0, 30) + "k7=x", {6, "Could not add field k5"}},
            {spacer + "s3=x", {6, "Could not add field s3"}},
        };
        for (const auto &[tail, expected] : cases) {
            SCOPED_TRACE(tail);
            Decoded d = decode(distinct + tail);
            EXPECT_EQ(d.code, expected.first);
            EXPECT_EQ(d.text, expected.second);
        }
        Decoded whole = decode(distinct + spacer);
        EXPECT_EQ(whole.code, 0);
        EXPECT_EQ(whole.fields.size(), static_cast<size_t>(count) + 40);
    }
}

TEST(Decode, EscapedNamesReadAheadAreTheirUnescapedNames)
{
    // Once the index outgrows the cache (past about 7,200 fields), each pair's
    // name is hashed a pair ahead of its add; a name with escapes must still
    // be hashed, and so found and checked for repeats, as the name it stands
    // for, never as its bytes in the block.
    std::string before;
    for (int i = 0; i < 8000; ++i) {
        before += "f" + std::to_string(i) + "=" + std::to_string(i) + "&";
    }
    std::string after;
    for (int i = 8000; i < 12000; ++i) {
        after += "&f" + std::to_string(i) + "=" + std::to_string(i);
    }
    const struct {
        std::string pair;
        int32_t code;
        std::string text;
    } cases[] = {
        {"a%20b=1", 0, ""},
        {"%61%62=2", 0, ""},
        {"f%35=x", 6, "Could not add field f5"},
        {"%66%37%39%39%39=x", 6, "Could not add field f7999"},
        {"f1%32=x", 6, "Could not add field f12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pair);
        HeapBlock in(before + c.pair + after);
        Decoded d = decode(in.get());
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.text, c.text);
        if (c.code == 0) {
            ASSERT_EQ(d.fields.size(), 12001u);
            int32_t code = -1;
            MsgPtr msg(velkMsgDecode2(in.get(), &code));
            const std::string name = d.fields[8000].first;
            EXPECT_STREQ(velkMsgGetFieldValue(msg.get(), name.c_str()), d.fields[8000].second.c_str());
            EXPECT_EQ(velkMsgAddField(msg.get(), name.c_str(), "again"), -1) << "the name is indexed as itself";
        }
    }
}

TEST(Decode, FailureAfterFieldsLeavesNothing)
{
    // Several fields are added before the bad one; the sanitizers check the rest.
    Decoded d = decode("a=1&b=2&c=3&d=%G");
    EXPECT_EQ(d.code, 5);
    EXPECT_EQ(d.fields, Fields{});
}

TEST(Decode, InputIsOnlyRead)
{
    const std::string bytes = "a=%41&b=2\r\nbody";
    HeapBlock in(bytes);
    int32_t code = -1;
    MsgPtr msg(velkMsgDecode2(in.get(), &code));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(bytesOf(in.get()), bytes);
    const item *body = velkMsgGetBinaryFieldValue(msg.get());
    ASSERT_NE(body, nullptr);
    EXPECT_NE(body->data, in.get()->data + 11) << "the message holds its own copy";
}

} // namespace
