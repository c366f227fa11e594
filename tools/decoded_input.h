// SPDX-License-Identifier: MIT
// A block read from a file and decoded, as decode, get and check need it.
#ifndef VELK_TOOLS_DECODED_INPUT_H
#define VELK_TOOLS_DECODED_INPUT_H

#include <string>

#include "commands.h"
#include "velkmsg.hpp"

// The message in the file at `path` ("-": standard input). Throws ToolError
// with the decoder's code and "PATH: pair N at byte OFFSET: TEXT" when the
// block does not decode, and as readInput does when it cannot be read. A
// block over `limits` throws ToolError(exitOverLimit) before the library
// allocates anything for it; past --max-bytes, reading stops one byte on.
velkmsg::Message readMessage(const std::string &path, const BlockLimits &limits);

#endif
