// velkmsg: build, inspect and check velkmsg messages from the command line.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "exit_codes.h"
#include "terminal_text.h"

namespace {

constexpr const char *exitCodesHelp =
    "Exit status: 0 success; 1 to 7 the decoder's failure code (see velkmsg.h);\n"
    "64 bad command line, 65 input refused, 66 unreadable input, 70 cannot encode,\n"
    "73 cannot create output, 74 write failed.";

constexpr const char *encodeHelp =
    "Each NAME=VALUE is split at its first \"=\"; names and values are given raw and\n"
    "escaped by the library. A duplicate or empty name is refused. With -o the file\n"
    "is replaced only once the whole block is written.\n\n";

constexpr const char *decodeHelp =
    "Prints one name=value line per field, then the body's size and first bytes in hex.\n"
    "Every byte outside printable ASCII shows as \\xNN and a backslash as \\\\; an \"=\"\n"
    "inside a name shows as \\x3d, so the first \"=\" of a line ends the name.\n\n";

constexpr const char *jsonHelp =
    "JSON document: {\"fields\": [{\"name\": N, \"value\": V}, ...], \"body\": B}.\n"
    "N and V are strings when the bytes are valid UTF-8, otherwise {\"base64\": \"...\"};\n"
    "B is the body in base64, or null when there is none. `velkmsg encode --json`\n"
    "reads this document back.\n\n";

// Every message to stderr goes through here, escaped: no control byte reaches
// a terminal, whatever bytes a file name or a field name holds.
void complain(std::string_view text)
{
    std::string line = "velkmsg: " + terminalText(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The argument parser's messages come as lines of their own.
void complainLines(std::string_view text)
{
    while (!text.empty()) {
        size_t end = text.find('\n');
        complain(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Build, inspect and check velkmsg messages.", "velkmsg"};
    app.set_version_flag("--version", VELKMSG_VERSION);
    app.require_subcommand(1);
    app.footer(exitCodesHelp);

    EncodeOptions encode;
    CLI::App *encodeCommand = app.add_subcommand(
        "encode", "Write the block for fields NAME=VALUE and a body, or for a JSON document");
    CLI::Option *fieldsOption =
        encodeCommand->add_option("fields", encode.fields, "Fields in order")->type_name("NAME=VALUE");
    CLI::Option *bodyOption = encodeCommand->add_option(
        "--body", encode.bodyPath, "Read the body's bytes from FILE (\"-\": standard input)")->type_name("FILE");
    encodeCommand
        ->add_option("--json", encode.jsonPath,
                     "Read the message as the JSON document that `decode --json` writes")
        ->type_name("FILE")
        ->excludes(fieldsOption)
        ->excludes(bodyOption);
    encodeCommand->add_option("-o,--output", encode.outputPath, "Write to FILE, replaced only when done (default: standard output)")
        ->type_name("FILE");
    encodeCommand->footer(std::string(encodeHelp) + jsonHelp + exitCodesHelp);

    DecodeOptions decode;
    CLI::App *decodeCommand = app.add_subcommand(
        "decode", "Show a block's fields and body, or print them as a JSON document");
    decodeCommand->add_option("input", decode.inputPath, "The block (default \"-\": standard input)")
        ->type_name("FILE");
    decodeCommand->add_flag("--json", decode.json, "Print one JSON document instead");
    decodeCommand->add_option("--body-out", decode.bodyOutPath, "Also write the body's bytes to FILE")
        ->type_name("FILE");
    decodeCommand->footer(std::string(decodeHelp) + jsonHelp + exitCodesHelp);

    std::string checkInput = "-";
    CLI::App *checkCommand = app.add_subcommand(
        "check", "Exit 0 for a valid block, else with the decoder's failure code and text");
    checkCommand->add_option("input", checkInput, "The block (default \"-\": standard input)")
        ->type_name("FILE");
    checkCommand->footer(exitCodesHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        std::ostringstream errors;
        int status = app.exit(error, std::cout, errors);
        complainLines(errors.str());
        return status == 0 ? exitOk : exitUsage;
    }

    try {
        if (encodeCommand->parsed()) {
            return runEncode(encode);
        }
        if (decodeCommand->parsed()) {
            return runDecode(decode);
        }
        return runCheck(checkInput);
    } catch (const ToolError &error) {
        complain(error.what());
        return error.code();
    } catch (const std::bad_alloc &) {
        complain("out of memory");
        return exitSoftware;
    } catch (const std::exception &error) {
        complain(error.what());
        return exitSoftware;
    }
}
