// SPDX-License-Identifier: MIT
// Whole files in and out, with "-" standing for standard input or output.
#ifndef VELK_TOOLS_BYTE_FILES_H
#define VELK_TOOLS_BYTE_FILES_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "exit_codes.h"

// The most bytes an input, a block or a body may hold (4 GiB - 1): what an
// item can say it is long.
constexpr size_t largestInput = std::numeric_limits<uint32_t>::max();

// How many bytes an input may hold, and how one that holds more is refused:
// ToolError(code, refusal), or, with no refusal given, ToolError(code,
// "WHERE holds more than BYTES bytes, the most a block can hold").
struct InputLimit {
    size_t bytes = largestInput;
    int code = exitDataError;
    std::string refusal = {};
};

// Every byte of the file at `path`, or of standard input when `path` is "-".
// Throws ToolError(exitNoInput) when it cannot be read, and as `limit` says
// as soon as it holds more than `limit.bytes`: a larger regular file is
// refused before reading, any other input once one byte past the limit has
// come in.
std::string readInput(const std::string &path, const InputLimit &limit = {});

// Writes `bytes` into what `path` names, as cp does: through a symlink to its
// target, into a device or FIFO as it is, into an existing file in place
// (its mode, owner and links stay), or into a new file made with mode
// 0666 & ~umask. "-" is standard output. When a write fails, a file this
// call created is removed again; an existing one is left as the failed write
// left it. Throws ToolError(exitCannotCreate) when the path cannot be opened
// and ToolError(exitIoError) when writing fails, except that standard output
// whose reader went away (EPIPE) throws ToolError(exitClosedPipe) with no
// text. Expects SIGPIPE and SIGXFSZ ignored, so that such writes fail
// instead of killing the process.
void writeOutput(const std::string &path, std::string_view bytes);

// True when standard output is a terminal.
bool standardOutputIsTerminal() noexcept;

#endif
