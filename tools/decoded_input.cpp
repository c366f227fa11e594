// SPDX-License-Identifier: MIT
#include "decoded_input.h"

#include "byte_files.h"
#include "exit_codes.h"
#include "fault_location.h"
#include "message_codec.h"

velkmsg::Message readMessage(const std::string &path, const BlockLimits &limits)
{
    InputLimit input;
    // --max-bytes replaces the default input limit only when it is smaller. A larger value keeps
    // the default limit with its own exit code and wording.
    if (limits.maxBytes && *limits.maxBytes < input.bytes) {
        input = InputLimit{*limits.maxBytes, exitOverLimit, "the limit --max-bytes sets"};
    }
    std::string block = readInput(path, input);
    velkmsg::DecodeLimits bounds;
    // Without --max-fields, the library's own default field bound stays in force.
    bounds.maxFields = limits.maxFields.value_or(bounds.maxFields);
    DecodeResult decoded = decodeBlock(block, bounds);
    // This is checked before the missing-message test. A block over the field bound therefore
    // exits 100 with the --max-fields hint, not with the decoder's code and a fault location.
    if (decoded.code == velkmsg::overLimit) {
        throw ToolError(exitOverLimit, path + ": " + decoded.text + " (--max-fields)");
    }
    if (!decoded.message) {
        throw ToolError(decoded.code, decodeFailureReport(path, block, decoded.code, decoded.text));
    }
    return std::move(decoded.message);
}
