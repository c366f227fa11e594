// SPDX-License-Identifier: MIT
// How many pairs a header can hold at most, so that a decode can make its
// name index and positions array once at their final size instead of growing
// them by doubling. Private to the library.
#ifndef VELK_CODEC_PAIR_COUNT_H
#define VELK_CODEC_PAIR_COUNT_H

#include <stddef.h>

// An upper bound on the pairs in the `length` header bytes at `header`: one
// more than its "&" signs, and never more than a header of that length made
// of the shortest pairs ("n=" and "&") could hold, so that a block of "&"
// signs alone cannot make a decode reserve room it could never fill.
size_t pairsAtMost(const unsigned char *header, size_t length) noexcept;

#endif
