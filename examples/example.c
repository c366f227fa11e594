// SPDX-License-Identifier: MIT
/* Builds a message, encodes it, decodes the bytes and prints what came back. */
#include <stdio.h>

#include "velkmsg.h"

int main(void)
{
    velkMsg *msg = velkMsgNew();
    // The length 3 counts only the letters of "BIN", not the terminating zero of the literal.
    item body = {3, (unsigned char *)"BIN"};
    // A null msg skips every add and jumps to the failure path, where velkMsgKill gets null, as
    // the fuzz code also passes it.
    if (!msg || velkMsgAddField(msg, "a", "1 2") != 0 || velkMsgAddField(msg, "b_c", "x&y") != 0 ||
        velkMsgAddBinaryField(msg, NULL, &body) != 0) {
        fprintf(stderr, "could not build the message\n");
        velkMsgKill(msg);
        return 1;
    }
    // The message is killed right after encoding; the wire item lives on and is released later
    // with itemKill.
    item *wire = velkMsgEncode(msg);
    velkMsgKill(msg);
    if (!wire) {
        fprintf(stderr, "could not encode the message\n");
        return 1;
    }
    // CR and LF print escaped, so the "\r\n" that ends the header stays visible on one line.
    printf("encoded %u bytes: ", (unsigned)wire->length);
    for (uint32_t i = 0; i < wire->length; i++) {
        unsigned char c = wire->data[i];
        if (c == '\r') {
            fputs("\\r", stdout);
        } else if (c == '\n') {
            fputs("\\n", stdout);
        } else {
            putchar(c);
        }
    }
    putchar('\n');

    char error[128];
    velkMsg *back = velkMsgDecode(wire, error, sizeof error);
    itemKill(wire);
    if (!back) {
        fprintf(stderr, "could not decode: %s\n", error);
        return 1;
    }
    const char *name;
    const char *value;
    for (int32_t i = 0; velkMsgGetField(back, i, &name, &value) == 0; i++) {
        printf("field %d: %s = \"%s\"\n", (int)i, name, value);
    }
    const item *got = velkMsgGetBinaryFieldValue(back);
    printf("body: %u bytes\n", got ? (unsigned)got->length : 0u);
    velkMsgKill(back);
    return 0;
}
