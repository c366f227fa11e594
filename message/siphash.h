// SPDX-License-Identifier: MIT
// SipHash-1-3: a keyed hash for the name index, so that no one who cannot see
// the key can choose names that collide.
#ifndef VELK_MESSAGE_SIPHASH_H
#define VELK_MESSAGE_SIPHASH_H

#include <stddef.h>
#include <stdint.h>

struct SipKey {
    uint64_t k0;
    uint64_t k1;
};

// SipHash-1-3 of the `length` bytes at `bytes` under `key`.
uint64_t sipHash13(SipKey key, const void *bytes, size_t length) noexcept;

// A key nobody outside can predict, different for each `salt` (a message's
// address): derived from the process's random bytes and a cycle counter.
SipKey sipKeyFor(const void *salt) noexcept;

// The key sipKeyFor derives from the process's `seed`, the `salt` and a
// `clock` reading: each of the three changes it.
SipKey sipKeyFrom(SipKey seed, const void *salt, uint64_t clock) noexcept;

#endif
