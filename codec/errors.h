// SPDX-License-Identifier: MIT
// The decoder's failure codes and texts, in one table so they cannot disagree.
#ifndef VELK_CODEC_ERRORS_H
#define VELK_CODEC_ERRORS_H

#include <stddef.h>
#include <stdint.h>

// The longest failure text written, terminator not counted: a text is built
// in a scratch area of this many bytes and one more, and cut to fit it,
// whatever the caller's buffer.
constexpr size_t reportTextMax = 1023;

// The text of a failure code from VELKMSG_ERR_INPUT to VELKMSG_ERR_LIMIT;
// for VELKMSG_ERR_ADD_FIELD the part before the field's name. "" for any
// other code.
const char *decodeErrorText(int32_t code) noexcept;

// Writes the failure text `text`, followed by `name` when it is not null, into
// `buffer` of `size` bytes: nothing with a null buffer or a size of 0;
// otherwise the text cut to reportTextMax and to size - 1 bytes, and the rest
// of the buffer filled with zero bytes. Only the bytes that can be kept are
// read, so a name of any length costs no more than a short one.
void reportError(char *buffer, size_t size, const char *text, const char *name) noexcept;

#endif
