// SPDX-License-Identifier: MIT
// The pairs encoder: a host's own (name, value) pairs and body into one block,
// the same bytes as the message encoder gives, without a message.
//
// A message costs more to build than its encoding costs: a copy of every
// field, a node of the host's list, and a name index to keep names unique.
// Here the names are checked for repeats with a table that lives for the call
// alone, and then escaped straight from the caller's bytes into the block.
// One pass checks the pairs and, reading the same bytes, counts their escaped
// length; then one allocation for the block, of exactly that length, and the
// write pass.
#include <stdint.h>
#include <string.h>

#include "block_writer.h"
#include "encoding_room.h" // maxEncoded
#include "escape.h"
#include "heap.h"
#include "name_index.h"
#include "siphash.h"
#include "velkmsg.h"

namespace {

// The most pairs a block can hold: each takes at least 3 bytes (a name byte,
// "=", and "&" or, after the last, CR LF).
constexpr uint64_t mostPairs = (maxEncoded - 1) / 3;

// Below this many pairs a walk over the earlier names finds a repeat sooner
// than hashing; from the pair of this number on, as in a message
// (name_index.h), the names go into a table.
constexpr size_t tableFrom = static_cast<size_t>(nameIndexFrom);

struct Fault {
    int32_t code;
    size_t pair; // from 1; 0: in no pair
};

// Both names are not empty.
inline bool sameName(const velkMsgPair &a, const velkMsgPair &b) noexcept
{
    return a.nameLength == b.nameLength && a.name[0] == b.name[0] && memcmp(a.name, b.name, a.nameLength) == 0;
}

// The names seen so far, by open addressing with linear probing, kept at most
// half full. A slot holds a pair's number from 1 in its low half and the high
// half of the name's hash in its high half; 0 when free. A probe reads the
// caller's name only where the hash matches too. The hash is SipHash-1-3
// under a key made for this table, so no one can choose names that collide.
//
// A table of many names outgrows the caches, and each probe would wait for
// memory: so the name `lookahead` pairs on is hashed ahead and the load of
// its slot started. Only a short name is, so a refused pair still costs no
// more than the pairs before it and a few short names after it.
class SeenNames {
  public:
    SeenNames() noexcept = default;
    SeenNames(const SeenNames &) = delete;
    SeenNames &operator=(const SeenNames &) = delete;
    ~SeenNames() { heapRelease(slots_); }

    // Room for the names of `count` pairs (at most mostPairs); false when
    // memory runs out.
    bool reserve(size_t count) noexcept
    {
        count_ = count;
        size_t slots = 64;
        while (slots < 2 * count) {
            slots *= 2;
        }
        slots_ = static_cast<uint64_t *>(heapAllocZero(slots * sizeof *slots_));
        mask_ = slots - 1;
        key_ = sipKeyFor(slots_);
        return slots_ != nullptr;
    }

    // Whether the name of pairs[i] is that of an earlier pair; if not, it is
    // remembered. Asked for each pair in turn.
    bool repeats(const velkMsgPair *pairs, size_t i) noexcept
    {
        constexpr uint64_t low = 0xFFFFFFFFu;
        const Ahead &hashed = ahead_[i % lookahead];
        const uint64_t hash =
            hashed.pair == i + 1 ? hashed.hash : sipHash13(key_, pairs[i].name, pairs[i].nameLength);
        hashAhead(pairs, i + lookahead);
        const uint64_t tag = hash & ~low;
        for (size_t at = static_cast<size_t>(hash) & mask_;; at = (at + 1) & mask_) {
            const uint64_t slot = slots_[at];
            if (slot == 0) {
                slots_[at] = tag | (i + 1);
                return false;
            }
            if ((slot & ~low) == tag && sameName(pairs[(slot & low) - 1], pairs[i])) {
                return true;
            }
        }
    }

  private:
    static constexpr size_t lookahead = 8;
    static constexpr size_t lookaheadNameMost = 64;
    struct Ahead {
        size_t pair; // from 1; 0: none
        uint64_t hash;
    };

    void hashAhead(const velkMsgPair *pairs, size_t k) noexcept
    {
        // A name of 1 to lookaheadNameMost bytes that may be read.
        if (k < count_ && pairs[k].name && pairs[k].nameLength - 1 < lookaheadNameMost) {
            const uint64_t hash = sipHash13(key_, pairs[k].name, pairs[k].nameLength);
            ahead_[k % lookahead] = {k + 1, hash};
            __builtin_prefetch(&slots_[static_cast<size_t>(hash) & mask_]);
        }
    }

    uint64_t *slots_ = nullptr;
    size_t mask_ = 0;
    size_t count_ = 0;
    SipKey key_{};
    Ahead ahead_[lookahead] = {};
};

// The escaped size of the `length` bytes at `text`, or SIZE_MAX when they
// hold a zero byte. A short text, most names and values, is read once for
// both; a long one by the vector loops of each.
inline size_t escapedSizeOrZero(const EscapeTable &table, const char *text, size_t length) noexcept
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    if (length >= escapedSizeBlocksFrom) {
        return memchr(bytes, 0, length) ? SIZE_MAX : escapedSizeLong(table, bytes, length);
    }
    size_t size = 0;
    bool zero = false;
    for (size_t i = 0; i < length; ++i) {
        size += table.form[bytes[i]][3];
        zero |= bytes[i] == 0;
    }
    return zero ? SIZE_MAX : size;
}

// The first fault of pair i (from 0) by the rules of velkmsg.h, given that
// the pairs before it have none; code 0 when it has none, and then its
// escaped name and value added to `length`. `seen` is made at the
// tableFrom'th pair, with room for all `count`, and takes every name from
// then on.
Fault checkPair(const velkMsgPair *pairs, size_t i, size_t count, const EscapeTable &table, SeenNames &seen,
                uint64_t &length) noexcept
{
    const velkMsgPair &p = pairs[i];
    if ((!p.name && p.nameLength > 0) || (!p.value && p.valueLength > 0)) {
        return {VELKMSG_ERR_INPUT, i + 1};
    }
    if (p.nameLength == 0) {
        return {VELKMSG_ERR_EMPTY_NAME, i + 1};
    }
    const size_t name = escapedSizeOrZero(table, p.name, p.nameLength);
    if (name == SIZE_MAX) {
        return {VELKMSG_ERR_NAME, i + 1};
    }
    const size_t value = escapedSizeOrZero(table, p.value, p.valueLength);
    if (value == SIZE_MAX) {
        return {VELKMSG_ERR_VALUE, i + 1};
    }
    // Each no more than 3 bytes a byte of the caller's memory: no overflow
    // before the sum stops past maxEncoded.
    if (length <= maxEncoded) {
        length += uint64_t{name} + value;
    }
    if (i + 1 < tableFrom) {
        for (size_t k = 0; k < i; ++k) {
            if (sameName(pairs[k], p)) {
                return {VELKMSG_ERR_ADD_FIELD, i + 1};
            }
        }
        return {VELKMSG_OK, 0};
    }
    if (i + 1 == tableFrom) {
        if (!seen.reserve(count)) {
            return {VELKMSG_ERR_MEMORY, 0};
        }
        for (size_t k = 0; k < i; ++k) {
            seen.repeats(pairs, k); // distinct, as the walk found
        }
    }
    return seen.repeats(pairs, i) ? Fault{VELKMSG_ERR_ADD_FIELD, i + 1} : Fault{VELKMSG_OK, 0};
}

item *encodePairs(const velkMsgPair *pairs, size_t count, const item *body, Fault &fault) noexcept
{
    if ((count > 0 && !pairs) || (body && body->length > 0 && !body->data)) {
        fault = {VELKMSG_ERR_INPUT, 0};
        return nullptr;
    }
    if (count > mostPairs) {
        fault = {VELKMSG_ERR_LIMIT, 0};
        return nullptr;
    }
    EscapeTable scratch;
    const EscapeTable &table = escapeTableFor(scratch);
    // CR LF, an "=" each and an "&" between two, then the names and values.
    uint64_t length = 2 + 2 * uint64_t{count} - (count > 0);
    SeenNames seen;
    for (size_t i = 0; i < count; ++i) {
        fault = checkPair(pairs, i, count, table, seen, length);
        if (fault.code != VELKMSG_OK) {
            return nullptr;
        }
    }
    const uint64_t room = length + (body ? body->length : 0);
    if (room > maxEncoded) {
        fault = {VELKMSG_ERR_LIMIT, 0};
        return nullptr;
    }
    auto *buffer = static_cast<unsigned char *>(heapAlloc(static_cast<size_t>(room)));
    item *out = buffer ? itemNew(nullptr, 0) : nullptr;
    if (!out) {
        heapRelease(buffer);
        fault = {VELKMSG_ERR_MEMORY, 0};
        return nullptr;
    }
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            bufferAppend(buffer, used, "&", 1);
        }
        bufferAppendEscaped(buffer, used, table, pairs[i].name, pairs[i].nameLength);
        bufferAppend(buffer, used, "=", 1);
        bufferAppendEscaped(buffer, used, table, pairs[i].value, pairs[i].valueLength);
    }
    bufferAppend(buffer, used, "\r\n", 2);
    if (body) {
        bufferAppend(buffer, used, body->data, body->length);
    }
    out->data = buffer;
    out->length = static_cast<uint32_t>(used);
    return out;
}

} // namespace

extern "C" item *velkMsgEncodePairs(const velkMsgPair *pairs, size_t count, const item *body, int32_t *errCode,
                                    size_t *errPair) noexcept
{
    if (!errCode) {
        return nullptr;
    }
    Fault fault{VELKMSG_OK, 0};
    item *out = encodePairs(pairs, count, body, fault);
    *errCode = fault.code;
    if (errPair) {
        *errPair = fault.pair;
    }
    return out;
}
