// SPDX-License-Identifier: MIT
// velkmsg decode: a block read and shown as text or JSON.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "byte_files.h"
#include "command_line.h"
#include "exit_codes.h"
#include "message_codec.h"
#include "message_json.h"
#include "terminal_text.h"

namespace {

struct DecodeOptions {
    std::string inputPath = "-";
    BlockLimits limits;
    bool json = false;
    std::optional<std::string> bodyOutPath; // none: the body is not written anywhere
    bool force = false;
};

constexpr const char *decodeHelp =
    "Prints one name=value line per field, then the body's size and first bytes in hex.\n"
    "Control bytes, DEL, invalid UTF-8 (and, outside a UTF-8 locale, every byte past\n"
    "ASCII) show as \\xNN and a backslash as \\\\; an \"=\" inside a name shows as \\x3d,\n"
    "so the first \"=\" of a line ends the name. With --body-out -, the body's bytes\n"
    "are the whole output.\n\n";

// How many body bytes the text listing shows in hex.
constexpr size_t previewBytes = 16;

std::string bodyLine(std::optional<std::string_view> body)
{
    if (!body) {
        return "body: none\n";
    }
    std::string line = "body: " + std::to_string(body->size()) + " bytes";
    for (size_t i = 0; i < body->size() && i < previewBytes; i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>((*body)[i]));
        line += i == 0 ? ":" : "";
        line += hex;
    }
    if (body->size() > previewBytes) {
        line += " ...";
    }
    return line + "\n";
}

// One line per field, name=value, then the body line; nothing in it is a
// control byte, and "=" inside a name is escaped so the first "=" splits.
std::string listing(const velkmsg::Message &msg)
{
    bool utf8 = environmentLocaleIsUtf8();
    std::string text;
    for (velkmsg::Field field : msg.fields()) {
        text += terminalText(field.name, {.escapeEquals = true, .utf8 = utf8}) + "=" +
                terminalText(field.value, {.utf8 = utf8}) + "\n";
    }
    return text + bodyLine(messageBody(msg));
}

int runDecode(const DecodeOptions &options)
{
    bool bodyToStandardOutput = options.bodyOutPath == "-";
    if (bodyToStandardOutput && options.json) {
        throw ToolError(exitUsage, "--json and --body-out - cannot both have standard output; "
                                   "write the body to a file");
    }
    if (bodyToStandardOutput && !options.force && standardOutputIsTerminal()) {
        throw ToolError(exitUsage, "refusing to write the body's bytes to a terminal; use --body-out FILE or -f");
    }
    velkmsg::Message msg = readMessage(options.inputPath, options.limits);
    if (options.bodyOutPath) {
        // No body: an empty file all the same, so a script finds what it asked for.
        writeOutput(*options.bodyOutPath, messageBody(msg).value_or(std::string_view()));
    }
    // The body on standard output is the whole output.
    if (!bodyToStandardOutput) {
        writeOutput("-", options.json ? messageToJson(msg) + "\n" : listing(msg));
    }
    return exitOk;
}

} // namespace

Command addDecodeCommand(CLI::App &app)
{
    auto options = std::make_shared<DecodeOptions>();
    CLI::App *command =
        app.add_subcommand("decode", "Show a block's fields and body, or print them as a JSON document");
    command->add_option("input", options->inputPath, "The block (default \"-\": standard input)")->type_name("FILE");
    command->add_flag("--json", options->json, "Print one JSON document instead");
    command
        ->add_option("--body-out", options->bodyOutPath,
                     "Also write the body's bytes (none: no bytes) into FILE (\"-\": standard output)")
        ->type_name("FILE");
    command->add_flag("-f,--force", options->force, "Write the body even when standard output is a terminal");
    addLimitOptions(*command, options->limits);
    command->footer(std::string(decodeHelp) + failureHelp + jsonHelp + exitCodesHelp);
    return {command, [options] { return runDecode(*options); }};
}
