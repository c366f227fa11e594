// SPDX-License-Identifier: MIT
// Escaping and unescaping against a plain model of the format: any zero-free
// text escapes to letters, digits, "_" and "%XX" with uppercase hex, and comes
// back unchanged; any span unescapes as the model reads it, or is refused.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "text_copies.h"
#include "fuzz_check.h"
#include "velksupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string span(reinterpret_cast<const char *>(data), size);
    std::string text = span;
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    // The text with its terminator in a block of exactly that size.
    const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    memcpy(exact.get(), text.c_str(), text.size() + 1);

    char *escaped = escapeText(exact.get());
    FUZZ_CHECK(escaped != nullptr);
    FUZZ_CHECK(escaped == model::escape(text));
    for (const char *p = escaped; *p; ++p) {
        const bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_';
        if (*p == '%') {
            for (int i = 1; i <= 2; ++i) {
                FUZZ_CHECK((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'A' && p[i] <= 'F'));
            }
            p += 2;
        } else {
            FUZZ_CHECK(plain);
        }
    }
    char *back = unescapeText(reinterpret_cast<const unsigned char *>(escaped), strlen(escaped));
    FUZZ_CHECK(back != nullptr && back == text);
    allocmFreeFixed(back);
    allocmFreeFixed(escaped);

    // With no memory to be had, both give null and keep nothing.
    const int64_t live = liveBlocks();
    char *none = nullptr;
    if (failingAt(1, [&] { none = escapeText(exact.get()); })) {
        FUZZ_CHECK(none == nullptr);
    }
    allocmFreeFixed(none);
    none = nullptr;
    if (failingAt(1, [&] { none = unescapeText(data, size); })) {
        FUZZ_CHECK(none == nullptr);
    }
    allocmFreeFixed(none);
    FUZZ_CHECK(liveBlocks() == live);

    char *read = unescapeText(data, size);
    const auto expected = model::unescape(span);
    FUZZ_CHECK((read != nullptr) == expected.has_value());
    FUZZ_CHECK(!read || read == *expected);
    allocmFreeFixed(read);
    return 0;
}
