// SPDX-License-Identifier: MIT
// How many pairs a stretch of a header can hold at most, so that a decode
// can make room in its name index and positions array for the pairs ahead in
// a few large steps instead of doubling. Private to the library.
#ifndef VELK_CODEC_PAIR_COUNT_H
#define VELK_CODEC_PAIR_COUNT_H

#include <stddef.h>

// An upper bound on the pairs in the `length` header bytes at `header`: one
// more than its "&" signs, and never more than that many bytes of the
// shortest pairs ("n=" and "&") could hold. A bound, not a promise: the pairs
// may be bad, repeat a name, or be cut by the end of the stretch. So the
// decoder counts only a stretch in proportion to what it has already read
// and keeps room in proportion to the fields already made (decoder.cpp,
// expectAhead); a count over the whole rest of a header would make a block
// refused early pay for pairs it never reaches.
size_t pairsAtMost(const unsigned char *header, size_t length) noexcept;

// Whether the header of the `length` bytes at `block` (up to the first CR
// LF) holds more than `most` pairs, and then where pair `most` + 1 starts,
// in `start`. A pair starts the header and follows each "&" in it, except a
// "&" that ends the header. Reads the block only up to that pair or the
// header's end, so a block over the limit costs what its first `most` pairs
// take to read, and the body is never read.
bool pairsPast(const unsigned char *block, size_t length, size_t most, size_t &start) noexcept;

#endif
