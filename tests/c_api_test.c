// SPDX-License-Identifier: MIT
/* The public header used from C under strict flags: a full message life. */
#include <stdio.h>
#include <string.h>

#include "velkmsg.h"

// Counts failed checks; CHECK goes on after a failure, so one run reports every failed condition,
// and main exits 1 if any failed.
static int failures = 0;

// The do/while (0) makes the macro a single statement, so it nests safely under an if without
// braces.
#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) {                                                  \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                 \
        }                                                               \
    } while (0)

int main(void)
{
    velkMsg *msg = velkMsgNew();
    item body = {3, (unsigned char *)"BIN"};
    const char *name = NULL;
    const char *value = NULL;
    CHECK(msg != NULL);
    CHECK(velkMsgAddField(msg, "a", "1 2") == 0);
    CHECK(velkMsgAddField(msg, "b_c", "x&y") == 0);
    CHECK(velkMsgAddField(msg, "a", "again") == -1);
    CHECK(velkMsgAddBinaryField(msg, NULL, &body) == 0);
    CHECK(velkMsgGetField(msg, 1, &name, &value) == 0 && strcmp(name, "b_c") == 0);
    CHECK(strcmp(velkMsgGetFieldValue(msg, "a"), "1 2") == 0);

    item *wire = velkMsgEncode(msg);
    CHECK(wire != NULL);
    if (wire) {
        // The space becomes %20 and the "&" %26, CR LF ends the header, and the body follows as
        // raw bytes; sizeof minus 1 leaves out the literal's terminator.
        static const char expected[] = "a=1%202&b_c=x%26y\r\nBIN";
        CHECK(wire->length == sizeof expected - 1);
        CHECK(memcmp(wire->data, expected, sizeof expected - 1) == 0);

        int32_t code = -1;
        velkMsg *back = velkMsgDecode2(wire, &code);
        CHECK(back != NULL && code == VELKMSG_OK);
        CHECK(back && strcmp(velkMsgGetFieldValue(back, "b_c"), "x&y") == 0);
        const item *got = velkMsgGetBinaryFieldValue(back);
        CHECK(got && got->length == 3 && memcmp(got->data, "BIN", 3) == 0);
        velkMsgKill(back);
        itemKill(wire);
    }

    char text[64];
    // "=1x" has an empty name, so decoding returns NULL and writes the reason into the 64-byte
    // text buffer.
    item bad = {3, (unsigned char *)"=1x"};
    CHECK(velkMsgDecode(&bad, text, sizeof text) == NULL);
    CHECK(strcmp(text, "empty name") == 0);

    /* 1.1: the count, set in place, the decode with limits and a report. */
    CHECK(velkMsgGetFieldCount(msg) == 2);
    CHECK(velkMsgSetField(msg, "a", "3") == 0);
    CHECK(velkMsgGetField(msg, 0, &name, &value) == 0 && strcmp(value, "3") == 0);
    {
        item three = {11, (unsigned char *)"a=1&b=2&c=3"};
        // There is no byte limit and at most 2 fields; the third pair "c=3" starts at byte 8,
        // after "a=1&" and "b=2&", which gives pair 3 at offset 8.
        velkMsgDecodeLimits limits = {VELKMSG_NO_LIMIT, 2};
        velkMsgDecodeReport report;
        CHECK(velkMsgDecodeWithReport(&three, &limits, &report) == NULL);
        CHECK(report.code == VELKMSG_ERR_LIMIT && report.pair == 3 && report.offset == 8);
        CHECK(strcmp(report.text, "message over decode limit") == 0);
    }

    velkMsgKill(msg);
    // The summary is printed only when every check passed.
    if (failures == 0) {
        printf("1 passed, 0 failed\n");
    }
    return failures ? 1 : 0;
}
