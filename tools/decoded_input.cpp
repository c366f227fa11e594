// SPDX-License-Identifier: MIT
#include "decoded_input.h"

#include "byte_files.h"
#include "exit_codes.h"
#include "fault_location.h"
#include "message_codec.h"

velkmsg::Message readMessage(const std::string &path)
{
    std::string block = readInput(path);
    DecodeResult decoded = decodeBlock(block);
    if (!decoded.message) {
        throw ToolError(decoded.code, decodeFailureReport(path, block, decoded.code, decoded.text));
    }
    return std::move(decoded.message);
}
