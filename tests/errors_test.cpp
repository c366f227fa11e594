// SPDX-License-Identifier: MIT
// The failure texts: one table, and a bounded copy that keeps the text of a
// name of any length.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "errors.h"
#include "velkmsg.h"

namespace {

TEST(FailureText, EachCodeHasItsText)
{
    const std::pair<int32_t, const char *> cases[] = {
        {VELKMSG_ERR_INPUT, "invalid message body"},
        {VELKMSG_ERR_MEMORY, "out of memory"},
        {VELKMSG_ERR_MISSING_EQUALS, "missing '=' in name value pair"},
        {VELKMSG_ERR_NAME, "Could not decode name"},
        {VELKMSG_ERR_VALUE, "Could not decode value"},
        {VELKMSG_ERR_ADD_FIELD, "Could not add field "},
        {VELKMSG_ERR_EMPTY_NAME, "empty name"},
        {VELKMSG_ERR_LIMIT, "message over decode limit"},
        {VELKMSG_OK, ""},
        {9, ""},
        {-1, ""},
    };
    for (const auto &[code, text] : cases) {
        EXPECT_STREQ(decodeErrorText(code), text) << code;
    }
}

TEST(FailureText, NameIsCopiedNotFormatted)
{
    char buffer[64];
    reportError(buffer, sizeof buffer, decodeErrorText(VELKMSG_ERR_ADD_FIELD), "%s%n%%");
    EXPECT_STREQ(buffer, "Could not add field %s%n%%");
    reportError(buffer, sizeof buffer, decodeErrorText(VELKMSG_ERR_EMPTY_NAME), nullptr);
    EXPECT_STREQ(buffer, "empty name");
}

// A zero-terminated name of 2 GiB of "n" that costs 2 MiB of memory: one
// block of "n", mapped again and again, then a page of zeros.
class TwoGiBName {
public:
    TwoGiBName()
    {
        constexpr size_t chunk = size_t{2} << 20;
        void *area = mmap(nullptr, length + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        int fd = memfd_create("name", 0);
        if (area == MAP_FAILED || fd < 0 || ftruncate(fd, chunk) != 0) {
            return;
        }
        void *fill = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fill == MAP_FAILED) {
            return;
        }
        memset(fill, 'n', chunk);
        munmap(fill, chunk);
        auto *at = static_cast<char *>(area);
        for (size_t offset = 0; offset < length; offset += chunk) {
            if (mmap(at + offset, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
                close(fd);
                return;
            }
        }
        close(fd);
        if (mmap(at + length, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
            return;
        }
        name_ = at;
    }
    ~TwoGiBName()
    {
        if (name_) {
            munmap(name_, length + page);
        }
    }
    TwoGiBName(const TwoGiBName &) = delete;
    TwoGiBName &operator=(const TwoGiBName &) = delete;

    const char *get() const { return name_; }
    static constexpr size_t length = size_t{1} << 31;

private:
    static constexpr size_t page = 4096;
    char *name_ = nullptr;
};

TEST(FailureText, NameOfTwoGiB)
{
    // Longer than any printf-style formatter can return (INT_MAX): the text
    // is still the buffer's worth, or the 1,023 bytes every text stops at.
    TwoGiBName name;
    if (!name.get()) {
        GTEST_SKIP() << "cannot map a name of 2 GiB";
    }
    ASSERT_EQ(name.get()[TwoGiBName::length - 1], 'n');
    ASSERT_EQ(name.get()[TwoGiBName::length], '\0');
    const std::string full = "Could not add field " + std::string(1003, 'n');
    for (size_t size : {size_t{1}, size_t{21}, size_t{500}, size_t{1024}, size_t{5000}}) {
        std::string buffer(size, 'Z');
        reportError(buffer.data(), size, decodeErrorText(VELKMSG_ERR_ADD_FIELD), name.get());
        const std::string want = full.substr(0, size - 1);
        EXPECT_EQ(buffer.substr(0, want.size()), want) << size;
        EXPECT_EQ(buffer.find_first_not_of('\0', want.size()), std::string::npos) << size;
    }
}

} // namespace
