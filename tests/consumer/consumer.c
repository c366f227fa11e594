// SPDX-License-Identifier: MIT
/* Round-trips a message through an installed velkmsg, from C. */
#include <stdio.h>
#include <string.h>

#include <velkmsg.h>

int main(void)
{
    velkMsg *msg = velkMsgNew();
    if (!msg || velkMsgAddField(msg, "from", "c consumer") != 0) {
        velkMsgKill(msg);
        return 1;
    }
    item *wire = velkMsgEncode(msg);
    velkMsgKill(msg);
    int32_t code = -1;
    velkMsg *back = wire ? velkMsgDecode2(wire, &code) : NULL;
    const char *value = velkMsgGetFieldValue(back, "from");
    int ok = value && strcmp(value, "c consumer") == 0 && wire->length == 19;
    printf("c: %s (%u bytes on the wire)\n", ok ? value : "round trip failed",
           wire ? (unsigned)wire->length : 0u);
    velkMsgKill(back);
    itemKill(wire); /* from the support library, which the package brings along */
    return ok ? 0 : 1;
}
