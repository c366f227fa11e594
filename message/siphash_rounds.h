// SPDX-License-Identifier: MIT
// The SipHash rounds (Aumasson and Bernstein) for any count of compression
// and finalisation rounds; private to the library. The library uses the 1-3
// variant through sipHash13; the tests check the rounds against the published
// 2-4 vectors.
#ifndef VELK_MESSAGE_SIPHASH_ROUNDS_H
#define VELK_MESSAGE_SIPHASH_ROUNDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "siphash.h"

namespace sip {

inline uint64_t rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct State {
    uint64_t v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// A little-endian load of `N` bytes at any alignment: one load where the CPU
// is little-endian.
template <size_t N>
inline uint64_t load(const unsigned char *p)
{
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(&v, p, N);
    } else {
        for (size_t i = N; i-- > 0;) {
            v = (v << 8) | p[i];
        }
    }
    return v;
}

// The last `length % 8` of the `length` bytes at `start`, as the low bytes of
// a little-endian word. Read by words, in at most two loads, none before
// `start` or past the end.
inline uint64_t tailWord(const unsigned char *start, size_t length)
{
    const auto n = static_cast<unsigned>(length & 7);
    if (length >= 8) {
        // The input's last eight bytes hold the tail in their top `n`; two
        // shifts, as one shift by 64 (for n = 0) is undefined.
        return (load<8>(start + length - 8) >> 1) >> (63 - 8 * n);
    }
    // A shorter input is all tail: its first and last four (or two) bytes,
    // which overlap, and the bytes they share land in the same place.
    if (n >= 4) {
        return load<4>(start) | load<4>(start + n - 4) << (8 * (n - 4));
    }
    if (n >= 2) {
        return load<2>(start) | load<2>(start + n - 2) << (8 * (n - 2));
    }
    return n ? start[0] : 0;
}

} // namespace sip

// SipHash with `C` compression and `D` finalisation rounds over `length` bytes.
template <int C, int D>
inline uint64_t sipHash(SipKey key, const void *bytes, size_t length) noexcept
{
    const auto *in = static_cast<const unsigned char *>(bytes);
    // The last word first, while registers are free for its shifts.
    const uint64_t last = static_cast<uint64_t>(length) << 56 | sip::tailWord(in, length);
    sip::State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
            key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    const unsigned char *end = in + (length & ~static_cast<size_t>(7));
    for (; in != end; in += 8) {
        uint64_t m = sip::load<8>(in);
        s.v3 ^= m;
        for (int i = 0; i < C; ++i) {
            s.round();
        }
        s.v0 ^= m;
    }
    s.v3 ^= last;
    for (int i = 0; i < C; ++i) {
        s.round();
    }
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int i = 0; i < D; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

#endif
