// velkmsg: build, inspect and check velkmsg messages from the command line.
#include <cstdio>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "exit_codes.h"
#include "terminal_text.h"

namespace {

constexpr const char *exitCodesHelp =
    "Exit status: 0 success; 1 to 7 the decoder's failure code (see velkmsg.h);\n"
    "64 bad command line, 65 input refused, 66 unreadable input, 70 cannot encode,\n"
    "73 cannot create output, 74 write failed.";

constexpr const char *jsonHelp =
    "JSON document: {\"fields\": [{\"name\": N, \"value\": V}, ...], \"body\": B}.\n"
    "N and V are strings when the bytes are valid UTF-8, otherwise {\"base64\": \"...\"};\n"
    "B is the body in base64, or null when there is none. `velkmsg encode --json`\n"
    "reads this document back.";

// Every message to stderr goes through here, escaped: no control byte reaches
// a terminal, whatever bytes a file name or a field name holds.
void complain(const std::string &text)
{
    std::string line = "velkmsg: " + terminalText(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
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
        "encode", "Write the block for the fields NAME=VALUE (split at the first \"=\"; given raw,\n"
                  "escaped by the library) and an optional body, or for a JSON document.");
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
    encodeCommand->footer(jsonHelp);

    DecodeOptions decode;
    CLI::App *decodeCommand = app.add_subcommand(
        "decode", "Show a block's fields, one name=value per line, and its body's size and first bytes.\n"
                  "Bytes outside printable ASCII show as \\xNN, a backslash as \\\\, \"=\" in a name as \\x3d.");
    decodeCommand->add_option("input", decode.inputPath, "The block (default \"-\": standard input)")
        ->type_name("FILE");
    decodeCommand->add_flag("--json", decode.json, "Print one JSON document instead");
    decodeCommand->add_option("--body-out", decode.bodyOutPath, "Also write the body's bytes to FILE")
        ->type_name("FILE");
    decodeCommand->footer(jsonHelp);

    std::string checkInput = "-";
    CLI::App *checkCommand = app.add_subcommand(
        "check", "Exit 0 for a block the decoder accepts, else with its failure code and text.");
    checkCommand->add_option("input", checkInput, "The block (default \"-\": standard input)")
        ->type_name("FILE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        std::ostringstream errors;
        int status = app.exit(error, std::cout, errors);
        if (!errors.str().empty()) {
            complain(errors.str());
        }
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
    }
}
