// SPDX-License-Identifier: MIT
// One text escaped or unescaped into a string of its own, for tests and the
// fuzz harness: the size pass, one block of exactly that size, then the write
// pass, as the encoder and decoder use them on their own blocks. Test-only:
// the library never needs a text on its own.
#ifndef VELK_TESTS_TEXT_COPIES_H
#define VELK_TESTS_TEXT_COPIES_H

#include <cstring>

#include "escape.h"
#include "unescape.h"
#include "velksupport.h"

// The escaped form of the zero-terminated `text`, from the standard heap
// (released with allocmFreeFixed), or null when `text` is null or memory
// runs out.
inline char *escapeText(const char *text) noexcept
{
    if (!text) {
        return nullptr;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    const size_t length = strlen(text);
    EscapeTable table;
    escapeTableNow(table);
    // The terminator's byte and one more give escapeText its room to scribble.
    char *out = static_cast<char *>(allocmReallocFixed(nullptr, escapedSize(table, in, length) + 2));
    if (!out) {
        return nullptr;
    }
    *escapeText(table, out, in, length) = '\0';
    return out;
}

// The unescaped form of the `length` bytes at `span`, zero-terminated, from
// the standard heap, or null when the span holds a bad escape or memory runs
// out.
inline char *unescapeText(const unsigned char *span, size_t length) noexcept
{
    if (!span && length > 0) {
        return nullptr;
    }
    size_t read = 0;
    size_t text = 0;
    const ptrdiff_t count = unescapedSize(span, length, &read, &text);
    if (count < 0) {
        return nullptr;
    }
    char *out = static_cast<char *>(allocmReallocFixed(nullptr, static_cast<size_t>(count) + 1));
    if (!out) {
        return nullptr;
    }
    *unescapeText(out, span, read, static_cast<size_t>(count)) = '\0';
    return out;
}

#endif
