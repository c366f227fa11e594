// SPDX-License-Identifier: MIT
// How much room the encoder allocates for a message's encoding, as a rule of
// plain numbers that tests can check at the edges of an item's 4 GiB without
// making a message that large. Private to the library.
#ifndef VELK_CODEC_ENCODING_ROOM_H
#define VELK_CODEC_ENCODING_ROOM_H

#include <stdint.h>

// An item's length is 32 bits; an encoding that would not fit is refused.
constexpr uint64_t maxEncoded = UINT32_MAX;

// A header that could take at most this many bytes, CR LF included, goes
// without the size pass, nearly a third of the cost of encoding a small one.
// The price is room the block holds beyond the real header: at most two
// thirds of this, about 1.4 KiB, unused at the end of the block. Measured, a
// message of 16 to 20 fields still gains by it.
constexpr uint64_t worstCaseHeaderMost = 2048;

// The room for the encoding of a message in one pass, without counting its
// exact length first: its header's longest form (`worstHeader` bytes, every
// byte of every name and value escaped, CR LF included; more than
// worstCaseHeaderMost once past that) and its body of `body` bytes, where the
// header is that short and the two fit in an item together. Else 0: the
// encoder counts the exact length, which may fit where the longest form does
// not.
constexpr uint64_t onePassRoom(uint64_t worstHeader, uint64_t body)
{
    return worstHeader <= worstCaseHeaderMost && worstHeader + body <= maxEncoded ? worstHeader + body : 0;
}

#endif
