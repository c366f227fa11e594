// SPDX-License-Identifier: MIT
// A decode's failure as a test expects it: the code, the name for code 6, and
// the text velkMsgDecode writes for them.
#ifndef VELK_TESTS_DECODE_FAILURE_H
#define VELK_TESTS_DECODE_FAILURE_H

#include <cstdint>
#include <string>

#include "velkmsg.h"

struct DecodeFailure {
    int32_t code;
    std::string name; // for VELKMSG_ERR_ADD_FIELD

    // The text velkMsgDecode writes for it, cut as the library cuts texts.
    std::string text() const
    {
        static const char *const texts[] = {"", "invalid message body", "out of memory",
                                            "missing '=' in name value pair", "Could not decode name",
                                            "Could not decode value", "Could not add field ", "empty name",
                                            "message over decode limit"};
        return (texts[code] + name).substr(0, 1023);
    }
};

#endif
