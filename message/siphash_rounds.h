// The SipHash rounds (Aumasson and Bernstein) for any count of compression
// and finalisation rounds; private to the library. The library uses the 1-3
// variant through sipHash13; the tests check the rounds against the published
// 2-4 vectors.
#ifndef VELK_MESSAGE_SIPHASH_ROUNDS_H
#define VELK_MESSAGE_SIPHASH_ROUNDS_H

#include <stddef.h>
#include <stdint.h>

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

inline uint64_t load64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

} // namespace sip

// SipHash with `C` compression and `D` finalisation rounds over `length` bytes.
template <int C, int D>
inline uint64_t sipHash(SipKey key, const void *bytes, size_t length) noexcept
{
    const auto *in = static_cast<const unsigned char *>(bytes);
    sip::State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
            key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    const unsigned char *end = in + (length & ~static_cast<size_t>(7));
    for (; in != end; in += 8) {
        uint64_t m = sip::load64(in);
        s.v3 ^= m;
        for (int i = 0; i < C; ++i) {
            s.round();
        }
        s.v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(length) << 56;
    for (size_t i = 0; i < (length & 7); ++i) {
        last |= static_cast<uint64_t>(in[i]) << (8 * i);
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
