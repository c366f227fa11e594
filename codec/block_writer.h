// SPDX-License-Identifier: MIT
// Writing an encoded block into a buffer sized for it beforehand, shared by
// the message encoder and the pairs encoder. Private to the library.
#ifndef VELK_CODEC_BLOCK_WRITER_H
#define VELK_CODEC_BLOCK_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "escape.h"

// Appends `n` bytes at `used` to a buffer that is large enough for
// everything the encoder writes.
inline void bufferAppend(unsigned char *buffer, size_t &used, const void *bytes, size_t n) noexcept
{
    if (n > 0) {
        memcpy(buffer + used, bytes, n);
    }
    used += n;
}

// Appends `n` bytes that need no escaping; a short text by whole words that
// overlap, without a call.
inline void bufferAppendPlain(unsigned char *buffer, size_t &used, const char *text, size_t n) noexcept
{
    unsigned char *out = buffer + used;
    if (n >= 8 && n <= 16) {
        uint64_t head;
        uint64_t tail;
        memcpy(&head, text, 8);
        memcpy(&tail, text + n - 8, 8);
        memcpy(out, &head, 8);
        memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head;
        uint32_t tail;
        memcpy(&head, text, 4);
        memcpy(&tail, text + n - 4, 4);
        memcpy(out, &head, 4);
        memcpy(out + n - 4, &tail, 4);
    } else if (n > 16) {
        memcpy(out, text, n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<unsigned char>(text[i]);
        }
    }
    used += n;
}

// Escapes the `length` bytes at `text` to `used`, within the buffer's room.
// It may scribble on the 2 bytes after what it writes (see escapeText): the
// header is always followed by CR LF, written after it.
inline void bufferAppendEscaped(unsigned char *buffer, size_t &used, const EscapeTable &table,
                                const char *text, size_t length) noexcept
{
    char *start = reinterpret_cast<char *>(buffer + used);
    char *end = escapeText(table, start, reinterpret_cast<const unsigned char *>(text), length);
    used += static_cast<size_t>(end - start);
}

#endif
