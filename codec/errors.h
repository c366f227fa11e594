// The decoder's failure codes and texts, in one table so they cannot disagree.
#ifndef VELK_CODEC_ERRORS_H
#define VELK_CODEC_ERRORS_H

#include <stddef.h>
#include <stdint.h>

// The printf-style text for a failure code from 1 to 7. Code 6 takes the
// field's name as its one argument.
const char *decodeErrorFormat(int32_t code) noexcept;

// Formats a failure text into `buffer` of `size` bytes: nothing with a null
// buffer or a size of 0; otherwise the text cut to size - 1 bytes and the rest
// of the buffer filled with zero bytes.
void reportError(char *buffer, size_t size, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

#endif
