// SPDX-License-Identifier: MIT
// velkmsg encode: fields from the command line, or a JSON document, into a block.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_files.h"
#include "command_line.h"
#include "exit_codes.h"
#include "message_codec.h"
#include "message_json.h"

namespace {

// One field as the command line gives it: NAME=VALUE, or NAME=FILE for a
// value read from a file ("-": standard input). Split at the first "=".
struct FieldArgument {
    std::string text;
    // True for --field-file. The part after the first "=" is then a path whose bytes become the
    // value, not the value itself.
    bool valueFromFile = false;
};

struct EncodeOptions {
    // This is empty until run time, when addEncodeCommand's callback fills it from fieldsInOrder.
    std::vector<FieldArgument> fields; // in command-line order
    std::optional<std::string> bodyPath; // none: no body; "-": standard input
    std::optional<std::string> jsonPath; // none: build from `fields` and `bodyPath`
    std::string outputPath = "-";
    bool force = false; // write the block to a terminal all the same
};

constexpr const char *encodeHelp =
    "Each NAME=VALUE is split at its first \"=\"; names and values are given raw and\n"
    "escaped by the library. A duplicate or empty name is refused. Fields come in the\n"
    "order given, --field-file ones included. -o writes into what FILE names: through\n"
    "a symlink, into a device or FIFO, into an existing file in place.\n\n";

// The fields in the order the command line gave them, whether as NAME=VALUE
// or through --field-file.
std::vector<FieldArgument> fieldsInOrder(const CLI::App &command, const CLI::Option *fields,
                                         const std::vector<std::string> &values,
                                         const CLI::Option *fieldFiles, const std::vector<std::string> &files)
{
    // Each entry of parse_order that is one of the two options takes the next unused value of that
    // kind. The index checks keep surplus entries from reading past the values. For example, "a=1
    // --field-file b=f c=2" yields a=1, then b from file f, then c=2.
    std::vector<FieldArgument> ordered;
    size_t nextValue = 0;
    size_t nextFile = 0;
    for (const CLI::Option *option : command.parse_order()) {
        if (option == fields && nextValue < values.size()) {
            ordered.push_back({values[nextValue++], false});
        } else if (option == fieldFiles && nextFile < files.size()) {
            ordered.push_back({files[nextFile++], true});
        }
    }
    return ordered;
}

velkmsg::Message messageFromArguments(const EncodeOptions &options)
{
    // Standard input can be read once only.
    size_t standardInputReaders = options.bodyPath == "-" ? 1 : 0;
    for (const FieldArgument &field : options.fields) {
        std::string_view text = field.text;
        // When there is no "=", npos + 1 wraps to 0 and the whole text is compared. So "n=-"
        // counts here, and so does a bare "-".
        standardInputReaders += field.valueFromFile && text.substr(text.find('=') + 1) == "-" ? 1 : 0;
    }
    // Counted before anything is read, so a second "-" is refused without consuming standard
    // input. For example, --body - together with --field-file n=- gives 2.
    if (standardInputReaders > 1) {
        throw ToolError(exitUsage, "standard input (\"-\") can be read only once");
    }

    velkmsg::Message msg = newMessage();
    for (size_t index = 0; index < options.fields.size(); index++) {
        const FieldArgument &field = options.fields[index];
        // This names the field by its place among all fields, counted from 1, with its raw text.
        // It prefixes errors raised here and by addField.
        std::string where = (field.valueFromFile ? "--field-file " : "argument ") + std::to_string(index + 1) +
                            " \"" + field.text + "\"";
        // The split is at the first "=". In "a=b=c" the name is "a" and the value is "b=c". An
        // empty name such as "=x" is not refused here.
        size_t equals = field.text.find('=');
        if (equals == std::string::npos) {
            throw ToolError(exitUsage, where + (field.valueFromFile ? ": expected NAME=FILE" : ": expected NAME=VALUE"));
        }
        std::string_view name = std::string_view(field.text).substr(0, equals);
        std::string_view value = std::string_view(field.text).substr(equals + 1);
        if (field.valueFromFile) {
            // Field files are read in command-line order, each with readInput's default limit.
            addField(msg, name, readInput(std::string(value)), where);
        } else {
            addField(msg, name, value, where);
        }
    }
    // The body is read after every field, so all field files are read before it.
    if (options.bodyPath) {
        setBody(msg, readInput(*options.bodyPath));
    }
    return msg;
}

int runEncode(const EncodeOptions &options)
{
    // Refused before any input is read, as zstd does: a binary block would
    // garble the terminal.
    if (options.outputPath == "-" && !options.force && standardOutputIsTerminal()) {
        throw ToolError(exitUsage, "refusing to write a binary block to a terminal; use -o FILE or -f");
    }
    // --json excludes fields, field files and --body at parse time. On this path, only jsonPath is
    // used of the inputs.
    velkmsg::Message msg = options.jsonPath ? messageFromJson(readInput(*options.jsonPath))
                                            : messageFromArguments(options);
    // The block is fully encoded before writeOutput is called. A failure to read or encode
    // therefore never reaches the output path.
    writeOutput(options.outputPath, encodeMessage(msg));
    return exitOk;
}

} // namespace

Command addEncodeCommand(CLI::App &app)
{
    // This is shared by the parser and the run callback. The two raw vectors keep each kind's
    // values in order, and the option pointers let fieldsInOrder tell the kinds apart in
    // parse_order.
    struct State {
        EncodeOptions options;
        std::vector<std::string> fields;     // NAME=VALUE
        std::vector<std::string> fieldFiles; // NAME=FILE
        CLI::Option *fieldsOption = nullptr;
        CLI::Option *fieldFileOption = nullptr;
    };
    auto state = std::make_shared<State>();
    CLI::App *command =
        app.add_subcommand("encode", "Write the block for fields NAME=VALUE and a body, or for a JSON document");
    state->fieldsOption = command->add_option("fields", state->fields, "Fields in order")->type_name("NAME=VALUE");
    // With allow_extra_args(false), each --field-file takes exactly one NAME=FILE. Words after it
    // stay positional fields.
    state->fieldFileOption =
        command
            ->add_option("--field-file", state->fieldFiles,
                         "A field whose value is the bytes of FILE (\"-\": standard input); repeatable")
            ->type_name("NAME=FILE")
            ->allow_extra_args(false);
    // This option is kept only so that --json can exclude it.
    CLI::Option *bodyOption =
        command->add_option("--body", state->options.bodyPath, "Read the body's bytes from FILE (\"-\": standard input)")
            ->type_name("FILE");
    command
        ->add_option("--json", state->options.jsonPath, "Read the message as the JSON document that `decode --json` writes")
        ->type_name("FILE")
        ->excludes(state->fieldsOption)
        ->excludes(state->fieldFileOption)
        ->excludes(bodyOption);
    command->add_option("-o,--output", state->options.outputPath, "Write the block into FILE (default: standard output)")
        ->type_name("FILE");
    command->add_flag("-f,--force", state->options.force, "Write the block even when standard output is a terminal");
    command->footer(std::string(encodeHelp) + jsonHelp + exitCodesHelp);
    // Fields are merged at run time, after parsing, when parse_order is known. The shared state is
    // captured so the options outlive this function.
    return {command, [state, command] {
                state->options.fields = fieldsInOrder(*command, state->fieldsOption, state->fields,
                                                      state->fieldFileOption, state->fieldFiles);
                return runEncode(state->options);
            }};
}
