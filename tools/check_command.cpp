// SPDX-License-Identifier: MIT
// velkmsg check: blocks judged, one line for each that fails, as gzip -t does.
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "complaint.h"
#include "exit_codes.h"
#include "message_codec.h"

namespace {

// The parser writes into these options and the run closure reads them after parsing.
struct CheckOptions {
    std::vector<std::string> inputPaths{"-"};
    BlockLimits limits;
    bool quiet = false;
};

// Checks every path, even after a failure. The first failure's code wins: if one file fails with
// one code and a later file with another, the first code is returned.
int runCheck(const CheckOptions &options)
{
    int status = exitOk;
    for (const std::string &path : options.inputPaths) {
        try {
            // The decoded message is dropped, since only whether this throws matters. An exception
            // other than ToolError is not caught here, so it ends the loop.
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

} // namespace

Command addCheckCommand(CLI::App &app)
{
    // The options are shared so that they outlive this function: the options bound below fill them
    // at parse time and the returned closure reads them later.
    auto options = std::make_shared<CheckOptions>();
    CLI::App *command = app.add_subcommand("check", "Exit 0 when every block is valid, else report each failure");
    command->add_option("input", options->inputPaths, "The blocks (default \"-\": standard input)")->type_name("FILE");
    command->add_flag("-q,--quiet", options->quiet, "Print nothing; the exit status tells");
    addLimitOptions(*command, options->limits);
    command->footer(std::string("Each file is checked; each failure prints one line. The exit status is the\n"
                                "first failure's.\n\n") +
                    failureHelp + exitCodesHelp);
    return {command, [options] { return runCheck(*options); }};
}
