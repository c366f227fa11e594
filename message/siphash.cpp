// SipHash (Aumasson and Bernstein), the 1-3 variant for hash tables, and key derivation.
#include "siphash.h"

#include <string.h>
#include <time.h>

#if defined(__linux__)
#include <sys/auxv.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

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

uint64_t cycles() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    struct timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
#endif
}

} // namespace

template <int C, int D>
uint64_t sipHash(SipKey key, const void *bytes, size_t length) noexcept
{
    const auto *in = static_cast<const unsigned char *>(bytes);
    State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
            key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    const unsigned char *end = in + (length & ~static_cast<size_t>(7));
    for (; in != end; in += 8) {
        uint64_t m = load64(in);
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

template uint64_t sipHash<1, 3>(SipKey, const void *, size_t) noexcept;
template uint64_t sipHash<2, 4>(SipKey, const void *, size_t) noexcept;

SipKey sipKeyFor(const void *salt) noexcept
{
    // The kernel hands every process 16 random bytes; reading them is free and
    // needs no state of our own. Elsewhere the clock and addresses stand in.
    SipKey seed{0x5d1ce5ed0b5e55edull, reinterpret_cast<uintptr_t>(&seed)};
#if defined(__linux__) && defined(AT_RANDOM)
    if (const void *random = reinterpret_cast<const void *>(getauxval(AT_RANDOM))) {
        memcpy(&seed, random, sizeof seed);
    }
#endif
    uint64_t mix[3] = {reinterpret_cast<uintptr_t>(salt), cycles(), 0};
    SipKey key{};
    key.k0 = sipHash13(seed, mix, sizeof mix);
    mix[2] = 1;
    key.k1 = sipHash13(seed, mix, sizeof mix);
    return key;
}
