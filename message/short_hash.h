// SPDX-License-Identifier: MIT
// The keyed multiply-mix that names of up to nameShortHashMost bytes take in a
// message's name index and in the pairs encoder's table of names: a few
// times quicker than SipHash-1-3, and inline, as it runs once a name. Private
// to the library; name_index.h says when a table hands over to SipHash.
#ifndef VELK_MESSAGE_SHORT_HASH_H
#define VELK_MESSAGE_SHORT_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "siphash.h"

// Names up to this long take the multiply-mix while a table has not been
// handed over.
constexpr size_t nameShortHashMost = 16;

inline uint64_t shortHashLoad64(const char *at) noexcept
{
    uint64_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

inline uint64_t shortHashLoad32(const char *at) noexcept
{
    uint32_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

// The two halves of a 128-bit product folded together.
inline uint64_t shortHashFold(uint64_t a, uint64_t b) noexcept
{
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
#else
    const uint64_t aLow = a & 0xFFFFFFFFu;
    const uint64_t aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu;
    const uint64_t bHigh = b >> 32;
    const uint64_t low = aLow * bLow;
    const uint64_t middle1 = aHigh * bLow + (low >> 32);
    const uint64_t middle2 = aLow * bHigh + (middle1 & 0xFFFFFFFFu);
    const uint64_t high = aHigh * bHigh + (middle1 >> 32) + (middle2 >> 32);
    return ((middle2 << 32) | (low & 0xFFFFFFFFu)) ^ high;
#endif
}

// The keyed multiply-mix of a name of at most nameShortHashMost bytes.
inline uint64_t nameShortHash(SipKey key, const char *name, size_t length) noexcept
{
    // Two words that hold every byte of the name (overlapping for lengths
    // that are not 8 or 16), each mixed with a half of the key.
    uint64_t a = 0;
    uint64_t b = 0;
    if (length >= 8) {
        a = shortHashLoad64(name);
        b = shortHashLoad64(name + length - 8);
    } else if (length >= 4) {
        a = shortHashLoad32(name);
        b = shortHashLoad32(name + length - 4);
    } else if (length > 0) {
        a = static_cast<unsigned char>(name[0]) | static_cast<uint64_t>(static_cast<unsigned char>(name[length / 2])) << 8 |
            static_cast<uint64_t>(static_cast<unsigned char>(name[length - 1])) << 16;
    }
    const uint64_t mixed = shortHashFold(a ^ key.k0, b ^ key.k1 ^ length);
    return shortHashFold(mixed ^ key.k1, 0x9E3779B97F4A7C15ull ^ key.k0);
}

#endif
