// SPDX-License-Identifier: MIT
// velkmsg get: fields' values, raw, for scripts.
#include <memory>
#include <string>
#include <vector>

#include "byte_files.h"
#include "command_line.h"
#include "exit_codes.h"
#include "message_codec.h"
#include "terminal_text.h"

namespace {

struct GetOptions {
    // This holds only the -n names until the run callback inserts the positional name in front.
    std::vector<std::string> names;
    std::string inputPath = "-";
    BlockLimits limits;
    bool nulSeparated = false;
};

int runGet(const GetOptions &options)
{
    // A block that cannot be read or decoded, or that is over the limits, throws here before
    // anything is written.
    velkmsg::Message msg = readMessage(options.inputPath, options.limits);
    std::vector<std::string_view> values;
    // Every name is looked up before any output. A missing field exits 101 with nothing written,
    // and a name given twice is printed twice.
    for (const std::string &name : options.names) {
        std::optional<std::string_view> value = msg.find(name);
        if (!value) {
            throw ToolError(exitNoField, "no field named " + name);
        }
        values.push_back(*value);
    }
    // A terminal is shown the values escaped, one per line; anything else gets
    // the bytes: one value alone as it is, several each followed by a line
    // end, or by a zero byte with -0 (which no value can hold).
    std::string out;
    // Terminal output is escaped, one value per line, whatever -0 says.
    if (standardOutputIsTerminal()) {
        for (std::string_view value : values) {
            out += terminalText(value, {.utf8 = environmentLocaleIsUtf8()}) + "\n";
        }
    } else {
        // One value without -0 is written bare. The values "a" and "b" give "a\nb\n". With -0, the
        // single value "a" gives "a\0".
        bool separated = options.nulSeparated || values.size() > 1;
        for (std::string_view value : values) {
            out += value;
            if (separated) {
                out += options.nulSeparated ? '\0' : '\n';
            }
        }
    }
    // All values go out in one write, after every lookup has succeeded.
    writeOutput("-", out);
    return exitOk;
}

} // namespace

Command addGetCommand(CLI::App &app)
{
    struct State {
        GetOptions options;
        std::vector<std::string> positionals; // NAME [FILE], or with -n: [FILE]
    };
    auto state = std::make_shared<State>();
    CLI::App *command = app.add_subcommand("get", "Print a field's value, raw");
    // The callback below checks the count against -n, since zero to two positionals are accepted
    // here.
    command->add_option("name", state->positionals, "The field, then the block (default \"-\"); with -n, the block")
        ->type_name("[NAME] [FILE]")
        ->expected(0, 2);
    command->add_option("-n,--name", state->options.names, "One more field; repeatable (then FILE alone is positional)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    command->add_flag("-0,--null", state->options.nulSeparated, "End each value with a zero byte instead of a line end");
    addLimitOptions(*command, state->options.limits);
    command->formatter(std::make_shared<UsageFormatter>());
    command->footer(std::string("One name: the value's bytes exactly, with nothing added. Several names: each\n"
                                "value followed by a line end, or by a zero byte with -0. A terminal is shown\n"
                                "the values escaped instead. A missing field exits 101.\n\n") +
                    failureHelp + exitCodesHelp);
    return {command, [state] {
                // With -n, the one positional left is the file.
                GetOptions &options = state->options;
                const std::vector<std::string> &positionals = state->positionals;
                // Without -n, the first positional is the name. For example, "get a f" gives name
                // a and input f. With "-n a -n b f", positionalNames is 0 and f is the input. A
                // bare "get" throws.
                size_t positionalNames = options.names.empty() ? 1 : 0;
                if (positionals.size() < positionalNames || positionals.size() > positionalNames + 1) {
                    throw ToolError(exitUsage, options.names.empty() ? "get: expected NAME [FILE]"
                                                                     : "get: with -n, expected at most one FILE");
                }
                // This inserts zero or one positional name ahead of any -n names.
                options.names.insert(options.names.begin(), positionals.begin(),
                                     positionals.begin() + static_cast<long>(positionalNames));
                // Otherwise the input stays "-", standard input.
                if (positionals.size() > positionalNames) {
                    options.inputPath = positionals.back();
                }
                return runGet(options);
            }};
}
