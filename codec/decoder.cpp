// The decoder: one block of bytes into a message, or a failure code and text.
#include <string.h>

#include "errors.h"
#include "unescape.h"
#include "message.h"

namespace {

// Where a failure is reported: a code, a text buffer, or both.
struct Report {
    int32_t *code;
    char *text;
    size_t textSize;
};

// Reports failure `code`; `name` is the field's name for VELKMSG_ERR_ADD_FIELD.
velkMsg *fail(const Report &report, int32_t code, const char *name = nullptr) noexcept
{
    if (report.code) {
        *report.code = code;
    }
    reportError(report.text, report.textSize, decodeErrorText(code), name);
    return nullptr;
}

// Ends a failed decode: reports it, then destroys the message with the
// fields added so far.
velkMsg *failDecode(velkMsg *msg, const Report &report, int32_t code) noexcept
{
    fail(report, code);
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

// Reads the pair [start, end) into a new field, or stores in `*code` why it
// cannot be read. The name and value are checked and counted first, then
// unescaped straight into the one block that holds the field: the name's and
// the value's copies are made by one allocation, and when it fails the name
// is the text that could not be decoded (VELKMSG_ERR_NAME), as the name's
// copy is the first a pair needs.
velkMsgField *readPair(const unsigned char *data, size_t start, size_t end, int32_t *code) noexcept
{
    // Names are short: a byte loop finds the "=" sooner than a search call.
    size_t equals = start;
    while (equals < end && data[equals] != '=') {
        ++equals;
    }
    if (equals == end) {
        *code = VELKMSG_ERR_MISSING_EQUALS;
        return nullptr;
    }
    if (equals == start) {
        *code = VELKMSG_ERR_EMPTY_NAME;
        return nullptr;
    }
    size_t nameRead = 0;
    size_t nameText = 0;
    ptrdiff_t nameLength = unescapedSize(data + start, equals - start, &nameRead, &nameText);
    if (nameLength < 0) {
        *code = VELKMSG_ERR_NAME;
        return nullptr;
    }
    size_t valueRead = 0;
    size_t valueText = 0;
    ptrdiff_t valueLength = unescapedSize(data + equals + 1, end - equals - 1, &valueRead, &valueText);
    if (valueLength < 0) {
        *code = VELKMSG_ERR_VALUE;
        return nullptr;
    }
    velkMsgField *field = fieldMake(static_cast<size_t>(nameLength), static_cast<size_t>(valueLength));
    if (!field) {
        *code = VELKMSG_ERR_NAME;
        return nullptr;
    }
    copyText(field->name, data + start, nameRead, static_cast<size_t>(nameLength));
    copyText(field->value, data + equals + 1, valueRead, static_cast<size_t>(valueLength));
    // "%00" ends a text early: the field holds what stands before it.
    field->nameLength = nameText;
    field->valueLength = valueText;
    return field;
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
    for (size_t start = 0; start < headerEnd;) {
        size_t end = findByte(data, start, headerEnd, '&');
        int32_t code = VELKMSG_OK;
        velkMsgField *field = readPair(data, start, end, &code);
        if (!field) {
            return failDecode(msg, report, code);
        }
        // The message takes the field when it adds it. When it refuses (the
        // name is taken, or memory ran out) the field is still ours: its name
        // goes into the report before the field is released.
        if (msgAddField(msg, field) != 0) {
            fail(report, VELKMSG_ERR_ADD_FIELD, field->name);
            fieldKill(field);
            velkMsgKill(msg);
            return nullptr;
        }
        start = end < headerEnd ? end + 1 : headerEnd;
    }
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
