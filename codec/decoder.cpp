// SPDX-License-Identifier: MIT
// The decoder: one block of bytes into a message, or a failure code and text.
#include <string.h>

#include "errors.h"
#include "simd_x86.h"
#include "pair_count.h"
#include "unescape.h"
#include "message.h"

namespace {

// Where a failure is reported: a code, a text buffer, or both, and for
// velkMsgDecodeWithReport the whole report, with the pair at fault.
struct Report {
    int32_t *code;
    char *text;
    size_t textSize;
    velkMsgDecodeReport *full;
};

// Where a failure lies: the 1-based pair and the byte it starts at; {0, 0}
// for a failure in no pair.
struct Place {
    size_t pair;
    size_t offset;
};

// Reports failure `code` at `place`; `name` is the field's name for
// VELKMSG_ERR_ADD_FIELD.
velkMsg *fail(const Report &report, int32_t code, Place place = {}, const char *name = nullptr) noexcept
{
    if (report.code) {
        *report.code = code;
    }
    if (report.full) {
        // A block holds at most 4 GiB - 1 bytes, so both fit.
        report.full->pair = static_cast<uint32_t>(place.pair);
        report.full->offset = static_cast<uint32_t>(place.offset);
    }
    reportError(report.text, report.textSize, decodeErrorText(code), name);
    return nullptr;
}

// Ends a failed decode: reports it, then destroys the message with the
// fields added so far.
velkMsg *failDecode(velkMsg *msg, const Report &report, int32_t code, Place place = {}) noexcept
{
    fail(report, code, place);
    velkMsgKill(msg);
    return nullptr;
}

size_t findByte(const unsigned char *data, size_t from, size_t to, unsigned char byte) noexcept
{
    const void *hit = from < to ? memchr(data + from, byte, to - from) : nullptr;
    return hit ? static_cast<size_t>(static_cast<const unsigned char *>(hit) - data) : to;
}

// The offset of the first CR immediately followed by LF, or `length`.
size_t findHeaderEnd(const unsigned char *data, size_t length) noexcept
{
    for (size_t at = findByte(data, 0, length, '\r'); at < length;
         at = findByte(data, at + 1, length, '\r')) {
        if (at + 1 < length && data[at + 1] == '\n') {
            return at;
        }
    }
    return length;
}

// A pair found, before its field is made: where its parts lie, or why it
// cannot be read. Its escapes are checked as its field is made.
struct ScannedPair {
    size_t start;   // the name's first byte
    size_t equals;  // the "=" after the name
    size_t end;     // the "&" or the header end after the value
    int32_t code;   // VELKMSG_OK, or why the pair cannot be read
    bool hashed;    // `hash` holds the name's hash from msgHashAhead
    AheadHash hash;
};

// Finds the pair that starts at `start` and ends at the next "&" or at
// `headerEnd`, into `pair`. Reads the block only; allocates nothing.
inline void scanPair(const unsigned char *data, size_t start, size_t headerEnd, ScannedPair &pair) noexcept
{
    pair.hashed = false;
    pair.start = start;
    size_t equals = start;
#if defined(VELK_SSE2)
    // Most pairs are short: where 16 bytes of the header are left, one look
    // at them finds the "&" and the "=" of such a pair without a call.
    if (headerEnd - start >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + start));
        const auto amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))));
        const auto equalsSigns = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))));
        pair.end = amps != 0 ? start + static_cast<size_t>(__builtin_ctz(amps))
                             : findByte(data, start + 16, headerEnd, '&');
        // The first "=" of the 16, or the byte loop goes on after them; one
        // past the "&" is no "=" of this pair.
        equals = equalsSigns != 0 ? start + static_cast<size_t>(__builtin_ctz(equalsSigns)) : start + 16;
        if (equals > pair.end) {
            equals = pair.end;
        }
    } else {
        pair.end = findByte(data, start, headerEnd, '&');
    }
#else
    pair.end = findByte(data, start, headerEnd, '&');
#endif
    // Names are short: a byte loop finds the "=" sooner than a search call.
    while (equals < pair.end && data[equals] != '=') {
        ++equals;
    }
    pair.equals = equals;
    pair.code = equals == pair.end ? VELKMSG_ERR_MISSING_EQUALS
                : equals == start  ? VELKMSG_ERR_EMPTY_NAME
                                   : VELKMSG_OK;
}

// Makes the field of a pair that scanPair has found, checking and unescaping
// its name and value in one pass each straight into the one piece that holds
// the field (in the message's store or, for a long field, a block of its
// own), given room for their escaped lengths; a stored field then gives back
// what it did not need. Null on failure, with its code in `code`: a bad
// escape in the name (VELKMSG_ERR_NAME) or the value (VELKMSG_ERR_VALUE); when
// memory runs out, VELKMSG_ERR_NAME, as the name's copy is the first a pair
// needs, unless the value's escapes are bad and the name's good.
velkMsgField *makeField(velkMsg *msg, const unsigned char *data, const ScannedPair &pair, int32_t &code) noexcept
{
    const unsigned char *nameSpan = data + pair.start;
    const unsigned char *valueSpan = data + pair.equals + 1;
    const size_t nameRoom = pair.equals - pair.start;
    const size_t valueRoom = pair.end - pair.equals - 1;
    size_t read = 0;
    size_t nameLength = 0;
    size_t valueLength = 0;
    velkMsgField *field = fieldMakeForDecode(nameRoom, valueRoom, msg->store);
    if (!field) {
        // Rare: the checks alone, for the code a pair without memory had
        // before its field was made.
        code = unescapedSize(nameSpan, nameRoom, &read, &nameLength) >= 0 &&
                       unescapedSize(valueSpan, valueRoom, &read, &valueLength) < 0
                   ? VELKMSG_ERR_VALUE
                   : VELKMSG_ERR_NAME;
        return nullptr;
    }
    char *name = fieldName(field);
    // A short plain pair, the most common, stands for itself: copied whole
    // into the room fieldMake made, already terminated and of its lengths, it
    // needs neither unescaping nor a trim.
    if (nameRoom - 4 <= 12 && valueRoom - 4 <= 12 &&
        unescapeShortPlainPair(name, nameSpan, nameRoom, name + nameRoom + 1, valueSpan, valueRoom)) {
        return field;
    }
    if (unescapeChecked(name, nameSpan, nameRoom, &read, &nameLength) < 0) {
        code = VELKMSG_ERR_NAME;
        fieldDrop(field, msg->store);
        return nullptr;
    }
    // "%00" ends a text early: the field holds what stands before it, and
    // the value starts right after the name's terminator (the "%00" itself).
    name[nameLength] = '\0';
    char *value = name + nameLength + 1;
    if (unescapeChecked(value, valueSpan, valueRoom, &read, &valueLength) < 0) {
        code = VELKMSG_ERR_VALUE;
        fieldDrop(field, msg->store);
        return nullptr;
    }
    value[valueLength] = '\0';
    fieldFit(field, nameLength, valueLength, msg->store);
    return field;
}

// Hashes the name of the pair after the one being added, and starts loading
// its group of the index, so that its add, a pair later, finds it in cache: a
// large message's index is far larger than the cache. The bytes in the
// block are hashed; the add uses the hash only where they are the name.
inline void hashAhead(const velkMsg *msg, const unsigned char *data, ScannedPair &pair) noexcept
{
    if (pair.code == VELKMSG_OK) {
        pair.hashed = msgHashAhead(msg, reinterpret_cast<const char *>(data + pair.start), pair.equals - pair.start,
                                   pair.hash);
    }
}

// Makes and adds the field of a scanned pair: true, or false with the
// failure reported and the message released. The message takes the field
// when it adds it. When it refuses (the name is taken, or memory ran out) the
// field is still ours: its name goes into the report before the field and
// the message are released.
inline bool addPair(velkMsg *msg, const unsigned char *data, const ScannedPair &pair, const Report &report) noexcept
{
    // Each pair before this one made a field: the count says which pair this is.
    if (pair.code != VELKMSG_OK) {
        failDecode(msg, report, pair.code, {static_cast<size_t>(msg->fields->count) + 1, pair.start});
        return false;
    }
    int32_t code = VELKMSG_OK;
    velkMsgField *field = makeField(msg, data, pair, code);
    if (!field) {
        failDecode(msg, report, code, {static_cast<size_t>(msg->fields->count) + 1, pair.start});
        return false;
    }
    // The hash ahead is of the name's bytes in the block: the name's own
    // when unescaping kept them all (an escape or a zero byte would have
    // made it shorter).
    const bool hashGood = pair.hashed && field->nameLength == pair.equals - pair.start;
    if (msgAddField(msg, field, hashGood ? &pair.hash : nullptr) == 0) {
        return true;
    }
    fail(report, VELKMSG_ERR_ADD_FIELD, {static_cast<size_t>(msg->fields->count) + 1, pair.start}, fieldName(field));
    fieldDrop(field, msg->store);
    velkMsgKill(msg);
    return false;
}

// How far a decode looks ahead for the pairs still to come: it counts them
// in the next `countAhead` times the header bytes it has read, and expects at
// most `roomAhead` times the fields it has made, or in the next 16 KiB and
// 1,024 fields where that is more. So a block refused after some pairs (a
// flood of "&", a name repeated in front of megabytes of pairs) has counted
// and reserved for those pairs, or for at most 1,024 fields (32 KiB), never
// for what the rest of its header could hold. Counting looks further than
// room is kept: pairs grow longer along a block ("k9=v9", then "k999=v999").
// A header of up to 16 KiB is counted whole at once; larger ones in a few
// steps. The factors are those at which a block of 10^5 short pairs has its
// index grown once, from the size its first 1,024 fields gave it (a second
// growth, at 32 and 16, moved 57,000 entries and cost a tenth of the decode).
constexpr size_t countAhead = 64;
constexpr size_t roomAhead = 32;
constexpr size_t countAheadLeast = 16 * 1024;
constexpr size_t roomAheadLeast = 1024;

// The first count comes after this many fields: a smaller message has no
// room to plan, and counting sooner would cost every short decode a look at
// its header.
constexpr size_t firstCountAt = 15;

// Counts the pairs ahead of `start`, where the next pair begins, and tells
// the message how many more fields to expect. Returns the field count at
// which to count again.
size_t expectAhead(velkMsg *msg, const unsigned char *data, size_t start, size_t headerEnd) noexcept
{
    const auto made = static_cast<size_t>(msg->fields->count);
    size_t window = countAhead * start < countAheadLeast ? countAheadLeast : countAhead * start;
    window = headerEnd - start < window ? headerEnd - start : window;
    const size_t most = roomAhead * made < roomAheadLeast ? roomAheadLeast : roomAhead * made;
    const size_t ahead = pairsAtMost(data + start, window);
    return msgExpectMore(msg, ahead < most ? ahead : most);
}

velkMsg *decode(const item *in, const Report &report) noexcept
{
    if (report.code) {
        *report.code = VELKMSG_OK;
    }
    if (!in || !in->data || in->length == 0) {
        return fail(report, VELKMSG_ERR_INPUT);
    }
    velkMsg *msg = velkMsgNew();
    if (!msg) {
        return fail(report, VELKMSG_ERR_MEMORY);
    }
    const unsigned char *data = in->data;
    const size_t length = in->length;
    const size_t headerEnd = findHeaderEnd(data, length);
    // A pair at a time while the name index is small or absent: its groups
    // are in cache anyway. Past that, each pair is scanned one pair ahead of
    // its field's making and adding (see hashAhead); a scan allocates nothing
    // and its failure is reported only in the pair's own turn, so the failure
    // reported and the order of allocations (a field's block, then its add)
    // are those of one pair at a time.
    size_t start = 0;
    size_t planAt = firstCountAt; // the field count at which expectAhead counts again
    while (start < headerEnd && !msgIndexOutgrowsCache(msg)) {
        ScannedPair pair;
        scanPair(data, start, headerEnd, pair);
        if (!addPair(msg, data, pair, report)) {
            return nullptr;
        }
        // A "&" that ends the header starts no pair.
        start = pair.end < headerEnd ? pair.end + 1 : headerEnd;
        if (static_cast<size_t>(msg->fields->count) == planAt) {
            planAt = expectAhead(msg, data, start, headerEnd);
        }
    }
    ScannedPair scanned[2];
    ScannedPair *next = &scanned[0];
    if (start < headerEnd) {
        scanPair(data, start, headerEnd, *next);
    }
    for (bool more = start < headerEnd; more;) {
        const ScannedPair &pair = *next;
        next = &scanned[next == &scanned[0] ? 1 : 0];
        more = pair.end + 1 < headerEnd;
        if (more) {
            scanPair(data, pair.end + 1, headerEnd, *next);
            hashAhead(msg, data, *next);
        }
        if (!addPair(msg, data, pair, report)) {
            return nullptr;
        }
        if (more && static_cast<size_t>(msg->fields->count) == planAt) {
            planAt = expectAhead(msg, data, pair.end + 1, headerEnd);
        }
    }
    msgExpectMore(msg, 0); // the fields added later grow the index as usual
    if (headerEnd + 2 < length) {
        msg->body = itemNew(data + headerEnd + 2, static_cast<uint32_t>(length - headerEnd - 2));
        if (!msg->body) {
            return failDecode(msg, report, VELKMSG_ERR_MEMORY);
        }
    }
    return msg;
}

} // namespace

extern "C" velkMsg *velkMsgDecode(const item *in, char *errText, size_t errTextSize) noexcept
{
    return decode(in, Report{nullptr, errText, errTextSize, nullptr});
}

extern "C" velkMsg *velkMsgDecode2(const item *in, int32_t *errCode) noexcept
{
    // Without a place for the code a failure could not be told from success.
    if (!errCode) {
        return nullptr;
    }
    return decode(in, Report{errCode, nullptr, 0, nullptr});
}

extern "C" velkMsg *velkMsgDecodeWithReport(const item *in, const velkMsgDecodeLimits *limits,
                                            velkMsgDecodeReport *report) noexcept
{
    const Report to = report ? Report{&report->code, report->text, sizeof report->text, report}
                             : Report{nullptr, nullptr, 0, nullptr};
    if (report) {
        report->pair = 0;
        report->offset = 0;
        report->text[0] = '\0';
    }
    // The limits are checked on the bytes alone, before the message is made.
    if (limits && in && in->data && in->length != 0) {
        if (in->length > limits->maxBytes) {
            return fail(to, VELKMSG_ERR_LIMIT);
        }
        // A header holds at most as many pairs as it has bytes: a limit of
        // that many needs no look.
        size_t start = 0;
        if (limits->maxFields < in->length && pairsPast(in->data, in->length, limits->maxFields, start)) {
            return fail(to, VELKMSG_ERR_LIMIT, {size_t{limits->maxFields} + 1, start});
        }
    }
    return decode(in, to);
}
