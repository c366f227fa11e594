// SPDX-License-Identifier: MIT
// velkmsg: build, inspect and check velkmsg messages from the command line.
// Each command adds its own options and help; main parses and dispatches.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string_view>

#include "command_line.h"
#include "complaint.h"
#include "exit_codes.h"
#include "velkmsg.h"

namespace {

// The argument parser's messages come as lines of their own.
void complainLines(std::string_view text)
{
    while (!text.empty()) {
        size_t end = text.find('\n');
        complain(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// Help and version go through std::cout: a full disk or closed pipe must not
// pass for success. The status to exit with once they are written.
int standardOutputStatus()
{
    std::cout.flush();
    if (std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return exitOk;
    }
    if (errno == EPIPE) {
        return exitClosedPipe;
    }
    complain("cannot write standard output");
    return exitIoError;
}

} // namespace

int main(int argc, char **argv)
{
    // A write past the file size limit, or into a pipe nobody reads, then
    // fails with EFBIG or EPIPE and is reported (or, on standard output, ends
    // the tool quietly) instead of killing it half way.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"Build, inspect and check velkmsg messages.", "velkmsg"};
    app.set_version_flag("--version", VELKMSG_VERSION_STRING);
    app.require_subcommand(1);
    app.footer(exitCodesHelp);
    const Command commands[] = {addEncodeCommand(app), addDecodeCommand(app), addCheckCommand(app),
                                addGetCommand(app), addBatchCommand(app)};

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        std::ostringstream errors;
        int status = app.exit(error, std::cout, errors);
        complainLines(errors.str());
        return status == 0 ? standardOutputStatus() : exitUsage;
    }

    try {
        for (const Command &command : commands) {
            if (command.parser->parsed()) {
                return command.run();
            }
        }
        return exitUsage; // require_subcommand(1) leaves no other way
    } catch (const ToolError &error) {
        if (error.code() != exitClosedPipe) {
            complain(error.what());
        }
        return error.code();
    } catch (const std::bad_alloc &) {
        complain("out of memory");
        return exitSoftware;
    } catch (const std::exception &error) {
        complain(error.what());
        return exitSoftware;
    }
}
