// SPDX-License-Identifier: MIT
// The pairs encoder's table of the names it has seen, which finds a repeated
// name among a host's pairs; it lives for one call. Private to the library.
#ifndef VELK_CODEC_SEEN_NAMES_H
#define VELK_CODEC_SEEN_NAMES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "heap.h"
#include "short_hash.h"
#include "siphash.h"
#include "velkmsg.h"

// Both names are not empty.
inline bool sameName(const velkMsgPair &a, const velkMsgPair &b) noexcept
{
    return a.nameLength == b.nameLength && a.name[0] == b.name[0] && memcmp(a.name, b.name, a.nameLength) == 0;
}

// The names seen so far, by open addressing with linear probing, kept at most a
// quarter full while the table is at most quarterFullMostSlots, and at most
// half full past that: near half full an add probes about 2.5 slots, each a
// branch that can go either way, against about 1.4 at a quarter. A slot holds a
// pair's number from 1 in its low half and the high half of the name's hash in
// its high half; 0 when free. A probe reads the caller's name only where the
// hash matches too. The hash is keyed per table, so no one can choose names
// that collide: a name of up to nameShortHashMost bytes takes the message
// index's keyed multiply-mix, a longer one SipHash-1-3. A probe that runs past
// probeLimit slots, which chance does not bring about at this load, hands the
// table over to SipHash-1-3 for every name for good: the names so far are
// hashed again into the same slots, once, so even names crafted against a
// leaked key cost at most probeLimit slots each.
//
// A table of many names outgrows the caches, and each probe would wait for
// memory: so in such a table the name `lookahead` pairs on is hashed ahead
// and the load of its slot started. Only a short name is, so a refused pair
// still costs no more than the pairs before it and a few short names after it.
class SeenNames {
  public:
    SeenNames() noexcept = default;
    SeenNames(const SeenNames &) = delete;
    SeenNames &operator=(const SeenNames &) = delete;
    ~SeenNames() { heapRelease(slots_); }

    // Room for the names of `count` pairs (at most 2^32 - 2), hashed under
    // `key`; false when memory runs out.
    bool reserve(size_t count, SipKey key) noexcept
    {
        count_ = count;
        size_t slots = 64;
        while (slots < 4 * count && slots < quarterFullMostSlots) {
            slots *= 2;
        }
        while (slots < 2 * count) {
            slots *= 2;
        }
        slots_ = static_cast<uint64_t *>(heapAllocZero(slots * sizeof *slots_));
        mask_ = slots - 1;
        lookingAhead_ = slots > lookAheadFromSlots;
        key_ = key;
        return slots_ != nullptr;
    }

    // Whether the name of pairs[i] is that of an earlier pair; if not, it is
    // remembered. Asked for each pair in turn.
    [[gnu::always_inline]] bool repeats(const velkMsgPair *pairs, size_t i) noexcept
    {
        uint64_t hash;
        if (lookingAhead_) {
            const Ahead &hashed = ahead_[i % lookahead];
            hash = hashed.pair == i + 1 ? hashed.hash : hashOf(pairs[i]);
            hashAhead(pairs, i + lookahead);
        } else {
            hash = hashOf(pairs[i]);
        }
        size_t at = static_cast<size_t>(hash) & mask_;
        for (size_t probed = 0;; at = (at + 1) & mask_) {
            const uint64_t slot = slots_[at];
            if (slot == 0) {
                break;
            }
            if ((slot & ~lowHalf) == (hash & ~lowHalf) && sameName(pairs[(slot & lowHalf) - 1], pairs[i])) {
                return true;
            }
            if (++probed == probeLimit && !sip_) {
                handOver(pairs, i);
                hash = sipHash13(key_, pairs[i].name, pairs[i].nameLength);
                at = (static_cast<size_t>(hash) - 1) & mask_; // the loop steps on to the name's first slot
                probed = 0;
            }
        }
        slots_[at] = (hash & ~lowHalf) | (i + 1);
        return false;
    }

    // Whether a probe ran so long that every name is now hashed by SipHash.
    bool handedOver() const noexcept { return sip_; }

    // At most half full, a run of this many taken slots turns up by chance
    // about once in 10^15 tables of a million names.
    static constexpr size_t probeLimit = 256;

  private:
    static constexpr uint64_t lowHalf = 0xFFFFFFFFu;
    static constexpr size_t lookahead = 8;
    // A table of up to this many slots (256 KiB) stays in a core's caches,
    // where looking ahead costs more than it saves.
    static constexpr size_t lookAheadFromSlots = 32768;
    // Past this many slots (4 MiB) a table twice as large costs more in
    // memory traffic than its shorter probes save.
    static constexpr size_t quarterFullMostSlots = size_t{1} << 19;
    static constexpr size_t lookaheadNameMost = 64;
    struct Ahead {
        size_t pair; // from 1; 0: none
        uint64_t hash;
    };

    uint64_t hashOf(const velkMsgPair &pair) const noexcept
    {
        return !sip_ && pair.nameLength <= nameShortHashMost ? nameShortHash(key_, pair.name, pair.nameLength)
                                                            : sipHash13(key_, pair.name, pair.nameLength);
    }

    void hashAhead(const velkMsgPair *pairs, size_t k) noexcept
    {
        // A name of 1 to lookaheadNameMost bytes that may be read.
        if (k < count_ && pairs[k].name && pairs[k].nameLength - 1 < lookaheadNameMost) {
            const uint64_t hash = hashOf(pairs[k]);
            ahead_[k % lookahead] = {k + 1, hash};
            __builtin_prefetch(&slots_[static_cast<size_t>(hash) & mask_]);
        }
    }

    // Every name from now on by SipHash-1-3: the table emptied and the names
    // of pairs 0 to i - 1, distinct, placed again.
    [[gnu::noinline, gnu::cold]] void handOver(const velkMsgPair *pairs, size_t i) noexcept
    {
        sip_ = true;
        memset(slots_, 0, (mask_ + 1) * sizeof *slots_);
        for (Ahead &hashed : ahead_) {
            hashed.pair = 0;
        }
        for (size_t k = 0; k < i; ++k) {
            const uint64_t hash = sipHash13(key_, pairs[k].name, pairs[k].nameLength);
            size_t at = static_cast<size_t>(hash) & mask_;
            while (slots_[at] != 0) {
                at = (at + 1) & mask_;
            }
            slots_[at] = (hash & ~lowHalf) | (k + 1);
        }
    }

    uint64_t *slots_ = nullptr;
    size_t mask_ = 0;
    size_t count_ = 0;
    SipKey key_{};
    bool sip_ = false;
    bool lookingAhead_ = false;
    Ahead ahead_[lookahead] = {};
};

#endif
