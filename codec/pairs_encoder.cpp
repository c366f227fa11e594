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
#include "seen_names.h"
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

// The escaped size of the `length` bytes at `text`, or SIZE_MAX when they
// hold a zero byte. A short text, most names and values, is read once for
// both; a long one by the vector loops of each.
inline size_t escapedSizeOrZero(const EscapeTable &table, const char *text, size_t length) noexcept
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
#if defined(VELK_SSE2)
    uint32_t head;
    uint32_t tail;
    if (length - shortWholeFrom <= shortWholeMost - shortWholeFrom && table.asciiPlain &&
        shortTextPlain(bytes, length, head, tail)) {
        return length; // no zero byte either
    }
#endif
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

// True when the pair's name and value are both of shortWholeFrom to
// shortWholeMost bytes, the most common, and ASCII letters, digits and "_"
// alone under an asciiPlain table: then both are looked at in one vector.
inline bool bothShortAndPlain(const EscapeTable &table, const velkMsgPair &p) noexcept
{
#if defined(VELK_SSE2)
    if (p.nameLength - shortWholeFrom > shortWholeMost - shortWholeFrom ||
        p.valueLength - shortWholeFrom > shortWholeMost - shortWholeFrom || !table.asciiPlain) {
        return false;
    }
    uint32_t words[4];
    memcpy(&words[0], p.name, 4);
    memcpy(&words[1], p.name + p.nameLength - 4, 4);
    memcpy(&words[2], p.value, 4);
    memcpy(&words[3], p.value + p.valueLength - 4, 4);
    __m128i lanes;
    memcpy(&lanes, words, sizeof lanes);
    return asciiPlainMask(lanes) == 0xFFFFu;
#else
    (void)table;
    (void)p;
    return false;
#endif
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
    size_t name;
    size_t value;
    if (!bothShortAndPlain(table, p)) {
        name = escapedSizeOrZero(table, p.name, p.nameLength);
        if (name == SIZE_MAX) {
            return {VELKMSG_ERR_NAME, i + 1};
        }
        value = escapedSizeOrZero(table, p.value, p.valueLength);
        if (value == SIZE_MAX) {
            return {VELKMSG_ERR_VALUE, i + 1};
        }
    } else {
        name = p.nameLength;
        value = p.valueLength;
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
        if (!seen.reserve(count, sipKeyFor(pairs))) {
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
    uint64_t unescaped = length; // the same, were no byte escaped
    SeenNames seen;
    for (size_t i = 0; i < count; ++i) {
        fault = checkPair(pairs, i, count, table, seen, length);
        if (fault.code != VELKMSG_OK) {
            return nullptr;
        }
        unescaped += uint64_t{pairs[i].nameLength} + pairs[i].valueLength;
    }
    // An escaped byte takes 3 bytes and a plain one 1: only when no byte is
    // escaped are the two the same, and every text may then be copied as it is.
    const bool allPlain = length == unescaped;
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
        if (allPlain) {
            bufferAppendPlain(buffer, used, pairs[i].name, pairs[i].nameLength);
            bufferAppend(buffer, used, "=", 1);
            bufferAppendPlain(buffer, used, pairs[i].value, pairs[i].valueLength);
        } else {
            bufferAppendEscaped(buffer, used, table, pairs[i].name, pairs[i].nameLength);
            bufferAppend(buffer, used, "=", 1);
            bufferAppendEscaped(buffer, used, table, pairs[i].value, pairs[i].valueLength);
        }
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
