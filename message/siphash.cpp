// SPDX-License-Identifier: MIT
// SipHash-1-3 for the name index, and the per-message key derivation.
#include "siphash.h"

#include <string.h>
#include <time.h>

#if defined(__linux__)
#include <sys/auxv.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "siphash_rounds.h"

namespace {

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

uint64_t sipHash13(SipKey key, const void *bytes, size_t length) noexcept
{
    return sipHash<1, 3>(key, bytes, length);
}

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
    return sipKeyFrom(seed, salt, cycles());
}

SipKey sipKeyFrom(SipKey seed, const void *salt, uint64_t clock) noexcept
{
    uint64_t mix[3] = {reinterpret_cast<uintptr_t>(salt), clock, 0};
    SipKey key{};
    key.k0 = sipHash13(seed, mix, sizeof mix);
    mix[2] = 1;
    key.k1 = sipHash13(seed, mix, sizeof mix);
    return key;
}
