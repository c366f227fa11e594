// velkmsg encode: fields from the command line, or a JSON document, into a block.
#include "byte_files.h"
#include "commands.h"
#include "exit_codes.h"
#include "message_codec.h"
#include "message_json.h"

namespace {

MessagePtr messageFromArguments(const EncodeOptions &options)
{
    MessagePtr msg = newMessage();
    for (size_t index = 0; index < options.fields.size(); index++) {
        const std::string &argument = options.fields[index];
        std::string where = "argument " + std::to_string(index + 1) + " \"" + argument + "\"";
        size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            throw ToolError(exitUsage, where + ": expected NAME=VALUE");
        }
        addField(*msg, std::string_view(argument).substr(0, equals),
                 std::string_view(argument).substr(equals + 1), where);
    }
    if (options.bodyPath) {
        setBody(*msg, readInput(*options.bodyPath));
    }
    return msg;
}

} // namespace

int runEncode(const EncodeOptions &options)
{
    MessagePtr msg = options.jsonPath ? messageFromJson(readInput(*options.jsonPath))
                                      : messageFromArguments(options);
    writeOutput(options.outputPath, encodeMessage(*msg));
    return exitOk;
}
