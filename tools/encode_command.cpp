// SPDX-License-Identifier: MIT
// velkmsg encode: fields from the command line, or a JSON document, into a block.
#include "byte_files.h"
#include "commands.h"
#include "exit_codes.h"
#include "message_codec.h"
#include "message_json.h"

namespace {

velkmsg::Message messageFromArguments(const EncodeOptions &options)
{
    // Standard input can be read once only.
    size_t standardInputReaders = options.bodyPath == "-" ? 1 : 0;
    for (const FieldArgument &field : options.fields) {
        std::string_view text = field.text;
        standardInputReaders += field.valueFromFile && text.substr(text.find('=') + 1) == "-" ? 1 : 0;
    }
    if (standardInputReaders > 1) {
        throw ToolError(exitUsage, "standard input (\"-\") can be read only once");
    }

    velkmsg::Message msg = newMessage();
    for (size_t index = 0; index < options.fields.size(); index++) {
        const FieldArgument &field = options.fields[index];
        std::string where = (field.valueFromFile ? "--field-file " : "argument ") + std::to_string(index + 1) +
                            " \"" + field.text + "\"";
        size_t equals = field.text.find('=');
        if (equals == std::string::npos) {
            throw ToolError(exitUsage, where + (field.valueFromFile ? ": expected NAME=FILE" : ": expected NAME=VALUE"));
        }
        std::string_view name = std::string_view(field.text).substr(0, equals);
        std::string_view value = std::string_view(field.text).substr(equals + 1);
        if (field.valueFromFile) {
            addField(msg, name, readInput(std::string(value)), where);
        } else {
            addField(msg, name, value, where);
        }
    }
    if (options.bodyPath) {
        setBody(msg, readInput(*options.bodyPath));
    }
    return msg;
}

} // namespace

int runEncode(const EncodeOptions &options)
{
    // Refused before any input is read, as zstd does: a binary block would
    // garble the terminal.
    if (options.outputPath == "-" && !options.force && standardOutputIsTerminal()) {
        throw ToolError(exitUsage, "refusing to write a binary block to a terminal; use -o FILE or -f");
    }
    velkmsg::Message msg = options.jsonPath ? messageFromJson(readInput(*options.jsonPath))
                                            : messageFromArguments(options);
    writeOutput(options.outputPath, encodeMessage(msg));
    return exitOk;
}
