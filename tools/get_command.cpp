// SPDX-License-Identifier: MIT
// velkmsg get: fields' values, raw, for scripts.
#include "byte_files.h"
#include "commands.h"
#include "decoded_input.h"
#include "exit_codes.h"
#include "terminal_text.h"

int runGet(const GetOptions &options)
{
    velkmsg::Message msg = readMessage(options.inputPath, options.limits);
    std::vector<std::string_view> values;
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
    if (standardOutputIsTerminal()) {
        for (std::string_view value : values) {
            out += terminalText(value, {.utf8 = environmentLocaleIsUtf8()}) + "\n";
        }
    } else {
        bool separated = options.nulSeparated || values.size() > 1;
        for (std::string_view value : values) {
            out += value;
            if (separated) {
                out += options.nulSeparated ? '\0' : '\n';
            }
        }
    }
    writeOutput("-", out);
    return exitOk;
}
