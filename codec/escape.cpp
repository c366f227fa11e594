// Escaping and unescaping of names and values.
#include "escape.h"

#include <ctype.h>
#include <string.h>

#include "heap.h"

namespace {

// Plain bytes travel as they are. The test follows the caller's locale.
bool isPlain(unsigned char c)
{
    return c == '_' || isalnum(c);
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

char *escapeText(const char *text) noexcept
{
    if (!text) {
        return nullptr;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t size = 1;
    for (const unsigned char *p = in; *p; ++p) {
        size += isPlain(*p) ? 1 : 3;
    }
    char *out = static_cast<char *>(heapAlloc(size));
    if (!out) {
        return nullptr;
    }
    static const char hex[] = "0123456789ABCDEF";
    char *w = out;
    for (const unsigned char *p = in; *p; ++p) {
        if (isPlain(*p)) {
            *w++ = static_cast<char>(*p);
        } else {
            *w++ = '%';
            *w++ = hex[*p >> 4];
            *w++ = hex[*p & 15];
        }
    }
    *w = '\0';
    return out;
}

char *unescapeText(const unsigned char *span, size_t length) noexcept
{
    if (!span && length > 0) {
        return nullptr;
    }
    size_t count = 0;
    size_t i = 0;
    while (i < length && span[i] != 0) {
        if (span[i] == '%') {
            if (length - i < 3 || hexValue(span[i + 1]) < 0 || hexValue(span[i + 2]) < 0) {
                return nullptr;
            }
            i += 3;
        } else {
            i += 1;
        }
        count++;
    }
    const size_t end = i;
    char *out = static_cast<char *>(heapAlloc(count + 1));
    if (!out) {
        return nullptr;
    }
    char *w = out;
    for (i = 0; i < end;) {
        if (span[i] == '%') {
            *w++ = static_cast<char>(hexValue(span[i + 1]) * 16 + hexValue(span[i + 2]));
            i += 3;
        } else {
            *w++ = static_cast<char>(span[i]);
            i += 1;
        }
    }
    *w = '\0';
    return out;
}
