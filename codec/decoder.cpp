// SPDX-License-Identifier: MIT
// The decoder: one block of bytes into a message, or a failure code and text.
#include <string.h>

#include "errors.h"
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

// Writes the `read` bytes of a checked name or value as the `length` bytes
// they stand for: one copy when they hold no escape.
void copyText(char *out, const unsigned char *span, size_t read, size_t length) noexcept
{
    if (read == length) {
        memcpy(out, span, read);
    } else {
        unescapeText(out, span, read, length);
    }
}

// A pair checked and counted, before its field is made: where its parts lie
// and how long they are unescaped, or why it cannot be read.
struct ScannedPair {
    size_t start;     // the name's first byte
    size_t equals;    // the "=" after the name
    size_t end;       // the "&" or the header end after the value
    size_t nameRead;    // bytes of the name that unescaping reads
    size_t nameLength;  // the length the field keeps: the name up to a "%00"
    size_t valueRead;
    size_t valueLength;
    ptrdiff_t nameUnescaped;  // what the whole name unescapes to, "%00" and all: its copy's room
    ptrdiff_t valueUnescaped; // likewise for the value
    int32_t code;          // VELKMSG_OK, or why the pair cannot be read
    bool hashed;           // `hash` holds the name's hash from msgHashAhead
    uint64_t hash;
};

// Checks and counts the pair that starts at `start` and ends at the next "&"
// or at `headerEnd`, into `pair`. Reads the block only; allocates nothing.
inline void scanPair(const unsigned char *data, size_t start, size_t headerEnd, ScannedPair &pair) noexcept
{
    pair.hashed = false;
    pair.start = start;
    pair.end = findByte(data, start, headerEnd, '&');
    // Names are short: a byte loop finds the "=" sooner than a search call.
    size_t equals = start;
    while (equals < pair.end && data[equals] != '=') {
        ++equals;
    }
    pair.equals = equals;
    if (equals == pair.end) {
        pair.code = VELKMSG_ERR_MISSING_EQUALS;
        return;
    }
    if (equals == start) {
        pair.code = VELKMSG_ERR_EMPTY_NAME;
        return;
    }
    pair.nameUnescaped = unescapedSize(data + start, equals - start, &pair.nameRead, &pair.nameLength);
    if (pair.nameUnescaped < 0) {
        pair.code = VELKMSG_ERR_NAME;
        return;
    }
    pair.valueUnescaped = unescapedSize(data + equals + 1, pair.end - equals - 1, &pair.valueRead, &pair.valueLength);
    if (pair.valueUnescaped < 0) {
        pair.code = VELKMSG_ERR_VALUE;
        return;
    }
    pair.code = VELKMSG_OK;
}

// Makes the field of a pair that scanPair has read, unescaping its name and
// value straight into the one piece that holds the field, in the message's
// store or, for a long field, a block of its own. When memory runs out for
// it the name is the text that could not be decoded (VELKMSG_ERR_NAME), as
// the name's copy is the first a pair needs; the result is then null.
velkMsgField *makeField(velkMsg *msg, const unsigned char *data, const ScannedPair &pair) noexcept
{
    velkMsgField *field = fieldMake(static_cast<size_t>(pair.nameUnescaped), static_cast<size_t>(pair.valueUnescaped),
                                    &msg->store, true);
    if (!field) {
        return nullptr;
    }
    copyText(fieldName(field), data + pair.start, pair.nameRead, static_cast<size_t>(pair.nameUnescaped));
    // "%00" ends a text early: the field holds what stands before it, and
    // the value starts right after the name's terminator (the "%00" itself).
    field->nameLength = pair.nameLength;
    char *value = fieldValue(field);
    copyText(value, data + pair.equals + 1, pair.valueRead, static_cast<size_t>(pair.valueUnescaped));
    value[pair.valueUnescaped] = '\0';
    field->valueLength = pair.valueLength;
    return field;
}

// Hashes the name of the pair after the one being added, and starts loading
// its group of the index, so that its add, a pair later, finds it in cache: a
// large message's index is far larger than the cache. Only a name without
// escapes, whose bytes in the block are the name itself.
inline void hashAhead(const velkMsg *msg, const unsigned char *data, ScannedPair &pair) noexcept
{
    if (pair.code == VELKMSG_OK && pair.nameRead == static_cast<size_t>(pair.nameUnescaped)) {
        pair.hashed = msgHashAhead(msg, reinterpret_cast<const char *>(data + pair.start), pair.nameRead, pair.hash);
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
    velkMsgField *field = makeField(msg, data, pair);
    if (!field) {
        failDecode(msg, report, VELKMSG_ERR_NAME, {static_cast<size_t>(msg->fields->count) + 1, pair.start});
        return false;
    }
    if (msgAddField(msg, field, pair.hashed ? &pair.hash : nullptr) == 0) {
        return true;
    }
    fail(report, VELKMSG_ERR_ADD_FIELD, {static_cast<size_t>(msg->fields->count) + 1, pair.start}, fieldName(field));
    fieldDrop(field, msg->store);
    velkMsgKill(msg);
    return false;
}

// A message that reaches this many fields needs its positions array, and
// soon its index.
constexpr int32_t expectFrom = fieldPositionsFrom < nameIndexFrom ? fieldPositionsFrom : nameIndexFrom;

// How far a decode looks ahead for the pairs still to come: it counts them
// in the next `countAhead` times the header bytes it has read, and keeps room
// for at most `roomAhead` times the fields it has made, or in the next 16 KiB
// and for 1,024 fields where that is more. So a block refused after some
// pairs (a flood of "&", a name repeated in front of megabytes of pairs) has
// counted and reserved for those pairs, or for at most 1,024 fields (32 KiB),
// never for what the rest of its header could hold. Counting looks further
// than room is kept: pairs grow longer along a block ("k9=v9", then
// "k999=v999"), and an index made a little too small moves every entry. A
// header of up to 16 KiB is counted whole at once, as when the decode sized
// its arrays once from the whole header; larger ones grow in a few steps,
// measured within the time of that on blocks of 10^3 to 10^5 pairs.
constexpr size_t countAhead = 32;
constexpr size_t roomAhead = 16;
constexpr size_t countAheadLeast = 16 * 1024;
constexpr size_t roomAheadLeast = 1024;

// Before an add that grows the positions array or the index (or makes one),
// sets the room they grow to (msg->expectedFields): the fields made so far
// plus the pairs ahead, counted afresh when the room last counted is used up
// or when the index, whose growth moves every entry, is the one to grow. So a
// valid block's arrays grow in a few large steps, each moving the entries of
// a table several times smaller. `start`: where the next pair begins.
// Returns the field count at which to look again.
size_t planAhead(velkMsg *msg, const unsigned char *data, size_t start, size_t headerEnd) noexcept
{
    const auto made = static_cast<size_t>(msg->fields->count);
    const size_t growsAt = msgGrowsAt(msg);
    if (growsAt > made) {
        return growsAt;
    }
    if (made >= msg->expectedFields || msgIndexGrowsAt(msg) == made) {
        size_t window = countAhead * start < countAheadLeast ? countAheadLeast : countAhead * start;
        window = headerEnd - start < window ? headerEnd - start : window;
        const size_t most = roomAhead * made < roomAheadLeast ? roomAheadLeast : roomAhead * made;
        const size_t ahead = pairsAtMost(data + start, window);
        msg->expectedFields = made + (ahead < most ? ahead : most);
    }
    return made + 1;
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
    size_t planAt = expectFrom - 1; // the field count at which planAhead looks again
    while (start < headerEnd && !msgIndexOutgrowsCache(msg)) {
        ScannedPair pair;
        scanPair(data, start, headerEnd, pair);
        if (!addPair(msg, data, pair, report)) {
            return nullptr;
        }
        // A "&" that ends the header starts no pair.
        start = pair.end < headerEnd ? pair.end + 1 : headerEnd;
        if (static_cast<size_t>(msg->fields->count) == planAt) {
            planAt = planAhead(msg, data, start, headerEnd);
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
            planAt = planAhead(msg, data, pair.end + 1, headerEnd);
        }
    }
    msg->expectedFields = 0; // the fields added later grow the index as usual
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
