// SPDX-License-Identifier: MIT
// What the commands share on the command line: the help texts, the limit
// options, and how each command adds itself to the parser.
#ifndef VELK_TOOLS_COMMAND_LINE_H
#define VELK_TOOLS_COMMAND_LINE_H

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "message_codec.h"

// Help texts that several commands' footers share.
extern const char *const exitCodesHelp;
extern const char *const failureHelp;
extern const char *const jsonHelp;

// A command on the parser: its subcommand, with its options and help, and
// what runs it once the command line is parsed (the exit status, or
// ToolError thrown).
struct Command {
    CLI::App *parser;
    std::function<int()> run;
};

// Each command file adds its own command to `app`.
Command addEncodeCommand(CLI::App &app);
Command addDecodeCommand(CLI::App &app);
Command addGetCommand(CLI::App &app);
Command addCheckCommand(CLI::App &app);
Command addBatchCommand(CLI::App &app);

// --max-bytes and --max-fields, for the commands that read a block.
void addLimitOptions(CLI::App &command, BlockLimits &limits);

// Shows a positional that takes a fixed few words by its type name ("[NAME]
// [FILE]"), where CLI11 would show how few it needs ("name(0x)").
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_option_usage(const CLI::Option *option) const override;
};

#endif
