// SPDX-License-Identifier: MIT
// velkmsg check: blocks judged, one line for each that fails, as gzip -t does.
#include "commands.h"
#include "complaint.h"
#include "decoded_input.h"
#include "exit_codes.h"

int runCheck(const CheckOptions &options)
{
    int status = exitOk;
    for (const std::string &path : options.inputPaths) {
        try {
            readMessage(path, options.limits);
        } catch (const ToolError &error) {
            if (!options.quiet) {
                complain(error.what());
            }
            status = status == exitOk ? error.code() : status;
        }
    }
    return status;
}
