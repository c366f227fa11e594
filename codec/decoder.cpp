// The decoder: one block of bytes into a message, or a failure code and text.
#include <string.h>

#include "errors.h"
#include "unescape.h"
#include "field_queue.h"
#include "heap.h"
#include "message.h"

namespace {

// Where a failure is reported: a code, a text buffer, or both.
struct Report {
    int32_t *code;
    char *text;
    size_t textSize;
};

velkMsg *fail(const Report &report, int32_t code, const char *name = "") noexcept
{
    if (report.code) {
        *report.code = code;
    }
    reportError(report.text, report.textSize, decodeErrorFormat(code), name);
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

// How many pairs a header of `headerEnd` bytes likely holds, judged from the
// `pairs` pairs in its first `read` bytes; never more than a third of its
// bytes ("a=&" is the shortest pair), so odd input cannot make the index large.
size_t expectedPairs(size_t pairs, size_t read, size_t headerEnd) noexcept
{
    // Early pairs may be shorter than later ones (k1=v1 before k10000=v10000),
    // so half the projection: one growth is cheaper than a table twice too big.
    size_t most = headerEnd / 3 + 1;
    size_t likely = read ? pairs * (headerEnd / read) / 2 + pairs + 1 : most;
    return likely < most ? likely : most;
}

// Reads the pair [start, end) into a new field, or stores in `*code` why it
// cannot be read. The name and value are checked and counted first, then
// unescaped straight into the one block that holds the field.
velkMsgField *readPair(const unsigned char *data, size_t start, size_t end, int32_t *code) noexcept
{
    // Names are short: a byte loop finds the "=" sooner than a search call.
    size_t equals = start;
    while (equals < end && data[equals] != '=') {
        ++equals;
    }
    if (equals == end) {
        *code = 3;
        return nullptr;
    }
    if (equals == start) {
        *code = 7;
        return nullptr;
    }
    size_t nameRead = 0;
    size_t nameText = 0;
    ptrdiff_t nameLength = unescapedSize(data + start, equals - start, &nameRead, &nameText);
    if (nameLength < 0) {
        *code = 4;
        return nullptr;
    }
    size_t valueRead = 0;
    size_t valueText = 0;
    ptrdiff_t valueLength = unescapedSize(data + equals + 1, end - equals - 1, &valueRead, &valueText);
    if (valueLength < 0) {
        *code = 5;
        return nullptr;
    }
    velkMsgField *field = fieldMake(static_cast<size_t>(nameLength), static_cast<size_t>(valueLength));
    if (!field) {
        *code = 4; // the block holding the name could not be made
        return nullptr;
    }
    copyText(field->name, data + start, nameRead, static_cast<size_t>(nameLength));
    copyText(field->value, data + equals + 1, valueRead, static_cast<size_t>(valueLength));
    // "%00" ends a text early: the field holds what stands before it.
    field->nameLength = nameText;
    field->valueLength = valueText;
    return field;
}

// Ends a failed decode. `name` may belong to the message: it is reported
// before the message goes.
velkMsg *failDecode(velkMsg *msg, const Report &report, int32_t code, const char *name = "") noexcept
{
    fail(report, code, name);
    velkMsgKill(msg);
    return nullptr;
}

// Ends a decode that failed at a pair. Fields still queued come before it,
// so a repeated name among them is the failure to report.
velkMsg *failAtPair(velkMsg *msg, FieldQueue &queue, const Report &report, int32_t code,
                    const char *name = "") noexcept
{
    velkMsgField *repeated = nullptr;
    if (fieldQueueSettle(msg, queue, &repeated) != 0) {
        return failDecode(msg, report, 6, repeated->name);
    }
    return failDecode(msg, report, code, name);
}

// Adds a field read from the block: straight in while the message is small,
// through the queue once it has its index. -1 with the report made (and the
// message gone) when the name repeats or the list cannot take the field.
int32_t addField(velkMsg *msg, FieldQueue &queue, velkMsgField *field, const Report &report) noexcept
{
    NameKey key{field->name, field->nameLength, 0, false};
    if (msg->index.slots || queue.count) {
        velkMsgField *repeated = nullptr;
        int32_t added = fieldQueueAdd(msg, queue, field, key, &repeated);
        if (added == 1) {
            failDecode(msg, report, 6, repeated->name);
        } else if (added < 0) {
            failAtPair(msg, queue, report, 6, field->name);
            fieldKill(field);
        }
        return added == 0 ? 0 : -1;
    }
    if (msgFindName(msg, key) || msgAppendField(msg, field, key) != 0) {
        failDecode(msg, report, 6, field->name);
        fieldKill(field);
        return -1;
    }
    return 0;
}

velkMsg *decode(const item *in, const Report &report) noexcept
{
    if (report.code) {
        *report.code = 0;
    }
    if (!in || !in->data || in->length == 0) {
        return fail(report, 1);
    }
    velkMsg *msg = velkMsgNew();
    if (!msg) {
        return fail(report, 2);
    }
    const unsigned char *data = in->data;
    const size_t length = in->length;
    const size_t headerEnd = findHeaderEnd(data, length);
    FieldQueue queue;
    size_t pairs = 0;
    for (size_t start = 0; start < headerEnd; ++pairs) {
        // Just before a message would make its name index, tell it how many
        // fields are likely to come, so the index is made once at its size.
        if (pairs + 1 == static_cast<size_t>(nameIndexFrom)) {
            msgExpectFields(msg, expectedPairs(pairs, start, headerEnd));
        }
        size_t end = findByte(data, start, headerEnd, '&');
        int32_t code = 0;
        velkMsgField *field = readPair(data, start, end, &code);
        if (!field) {
            return failAtPair(msg, queue, report, code);
        }
        if (addField(msg, queue, field, report) != 0) {
            return nullptr;
        }
        start = end < headerEnd ? end + 1 : headerEnd;
    }
    velkMsgField *repeated = nullptr;
    if (fieldQueueSettle(msg, queue, &repeated) != 0) {
        return failDecode(msg, report, 6, repeated->name);
    }
    if (headerEnd + 2 < length) {
        msg->body = itemNew(data + headerEnd + 2, static_cast<uint32_t>(length - headerEnd - 2));
        if (!msg->body) {
            return failDecode(msg, report, 2);
        }
    }
    return msg;
}

} // namespace

extern "C" velkMsg *velkMsgDecode(const item *in, char *errText, size_t errTextSize) noexcept
{
    return decode(in, Report{nullptr, errText, errTextSize});
}

extern "C" velkMsg *velkMsgDecode2(const item *in, int32_t *errCode) noexcept
{
    // Without a place for the code a failure could not be told from success.
    if (!errCode) {
        return nullptr;
    }
    return decode(in, Report{errCode, nullptr, 0});
}
