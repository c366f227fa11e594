// SPDX-License-Identifier: MIT
// Exit statuses of the velkmsg tool and the one way it reports a failure.
#ifndef VELK_TOOLS_EXIT_CODES_H
#define VELK_TOOLS_EXIT_CODES_H

#include <stdexcept>
#include <string>

// A decode failure exits with the decoder's own code, 1 to 7; the tool's own
// failures use the BSD sysexits values, or from 100 on its own, so the two
// can never be confused. The library's code for a block over a limit (8)
// exits 100, the status the tool gave such a block before the library knew
// limits.
enum ExitCode : int {
    exitOk = 0,
    exitUsage = 64,        // a malformed command line
    exitDataError = 65,    // input the tool refuses: duplicate or empty name, bad JSON
    exitNoInput = 66,      // an input file that cannot be read
    exitSoftware = 70,     // the library could not encode (out of memory, over 4 GiB)
    exitCannotCreate = 73, // an output file that cannot be created
    exitIoError = 74,      // a write that failed part way
    exitOverLimit = 100,   // a block over --max-bytes or --max-fields
    exitNoField = 101,     // get: the message has no field of that name
    // Standard output is a pipe whose reader went away, as when `head` has
    // read enough: the tool stops without a message, with the status a shell
    // shows for a filter that SIGPIPE ended (128 + 13).
    exitClosedPipe = 141,
};

// Thrown inside the tool and caught in main, which prints the text (escaped,
// so no control byte reaches a terminal; nothing for exitClosedPipe) and
// exits with the code.
class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string &text) : std::runtime_error(text), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

#endif
