// SPDX-License-Identifier: MIT
// velkmsg: build, inspect and check velkmsg messages from the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "velkmsg.h"
#include "complaint.h"
#include "exit_codes.h"

namespace {

constexpr const char *exitCodesHelp =
    "Exit status: 0 success; 1 to 7 the decoder's failure code (see velkmsg.h), and 1\n"
    "for `get` when a field is missing; 64 bad command line, 65 input refused, 66\n"
    "unreadable input, 70 cannot encode, 73 cannot open output, 74 write failed,\n"
    "100 a block over --max-bytes or --max-fields, 141 standard output's reader\n"
    "went away (nothing printed). See man velkmsg.";

constexpr const char *encodeHelp =
    "Each NAME=VALUE is split at its first \"=\"; names and values are given raw and\n"
    "escaped by the library. A duplicate or empty name is refused. Fields come in the\n"
    "order given, --field-file ones included. -o writes into what FILE names: through\n"
    "a symlink, into a device or FIFO, into an existing file in place.\n\n";

constexpr const char *decodeHelp =
    "Prints one name=value line per field, then the body's size and first bytes in hex.\n"
    "Control bytes, DEL, invalid UTF-8 (and, outside a UTF-8 locale, every byte past\n"
    "ASCII) show as \\xNN and a backslash as \\\\; an \"=\" inside a name shows as \\x3d,\n"
    "so the first \"=\" of a line ends the name. With --body-out -, the body's bytes\n"
    "are the whole output.\n\n";

constexpr const char *jsonHelp =
    "JSON document: {\"fields\": [{\"name\": N, \"value\": V}, ...], \"body\": B}.\n"
    "N and V are strings when the bytes are valid UTF-8, otherwise {\"base64\": \"...\"};\n"
    "B is the body in base64, or null when there is none. `velkmsg encode --json`\n"
    "reads this document back.\n\n";

constexpr const char *failureHelp =
    "A block that does not decode is reported as \"velkmsg: FILE: pair N at byte\n"
    "OFFSET: TEXT\" (pairs counted from 1, bytes from 0) with the decoder's code as\n"
    "exit status.\n\n";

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

// The fields of `encode` in the order the command line gave them, whether as
// NAME=VALUE or through --field-file.
std::vector<FieldArgument> fieldsInOrder(const CLI::App &command, const CLI::Option *fields,
                                         const std::vector<std::string> &values,
                                         const CLI::Option *fieldFiles, const std::vector<std::string> &files)
{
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

// The bounds that decode, check and get take on the block they read.
void addLimitOptions(CLI::App &command, BlockLimits &limits)
{
    // Digits only, and a number that fits: CLI11 alone would take "-1" as
    // the largest count.
    const CLI::Validator count(
        [](std::string &text) -> std::string {
            errno = 0;
            bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || (std::strtoull(text.c_str(), nullptr, 10), errno == ERANGE)) {
                return "expected a count from 0 to " + std::to_string(std::numeric_limits<unsigned long long>::max()) +
                       ", got \"" + text + "\"";
            }
            return "";
        },
        "");
    command.add_option("--max-bytes", limits.maxBytes,
                       "Refuse a block of more than N bytes (exit 100); reading stops one byte past N")
        ->type_name("N")
        ->check(count);
    command.add_option("--max-fields", limits.maxFields,
                       "Refuse a block of more than N fields (exit 100) before decoding it")
        ->type_name("N")
        ->check(count);
}

// Shows a positional that takes a fixed few words by its type name ("NAME
// [FILE]"), where CLI11 would show how few it needs ("name(0x)").
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_option_usage(const CLI::Option *option) const override
    {
        if (option->get_expected_max() > 1 && option->get_expected_max() < CLI::detail::expected_max_vector_size) {
            return option->get_type_name();
        }
        return CLI::Formatter::make_option_usage(option);
    }
};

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

    EncodeOptions encode;
    std::vector<std::string> encodeFields;
    std::vector<std::string> encodeFieldFiles;
    CLI::App *encodeCommand = app.add_subcommand(
        "encode", "Write the block for fields NAME=VALUE and a body, or for a JSON document");
    CLI::Option *fieldsOption =
        encodeCommand->add_option("fields", encodeFields, "Fields in order")->type_name("NAME=VALUE");
    CLI::Option *fieldFileOption =
        encodeCommand
            ->add_option("--field-file", encodeFieldFiles,
                         "A field whose value is the bytes of FILE (\"-\": standard input); repeatable")
            ->type_name("NAME=FILE")
            ->allow_extra_args(false);
    CLI::Option *bodyOption = encodeCommand->add_option(
        "--body", encode.bodyPath, "Read the body's bytes from FILE (\"-\": standard input)")->type_name("FILE");
    encodeCommand
        ->add_option("--json", encode.jsonPath,
                     "Read the message as the JSON document that `decode --json` writes")
        ->type_name("FILE")
        ->excludes(fieldsOption)
        ->excludes(fieldFileOption)
        ->excludes(bodyOption);
    encodeCommand->add_option("-o,--output", encode.outputPath, "Write the block into FILE (default: standard output)")
        ->type_name("FILE");
    encodeCommand->add_flag("-f,--force", encode.force, "Write the block even when standard output is a terminal");
    encodeCommand->footer(std::string(encodeHelp) + jsonHelp + exitCodesHelp);

    DecodeOptions decode;
    CLI::App *decodeCommand = app.add_subcommand(
        "decode", "Show a block's fields and body, or print them as a JSON document");
    decodeCommand->add_option("input", decode.inputPath, "The block (default \"-\": standard input)")
        ->type_name("FILE");
    decodeCommand->add_flag("--json", decode.json, "Print one JSON document instead");
    decodeCommand->add_option("--body-out", decode.bodyOutPath,
                              "Also write the body's bytes (none: no bytes) into FILE (\"-\": standard output)")
        ->type_name("FILE");
    decodeCommand->add_flag("-f,--force", decode.force, "Write the body even when standard output is a terminal");
    addLimitOptions(*decodeCommand, decode.limits);
    decodeCommand->footer(std::string(decodeHelp) + failureHelp + jsonHelp + exitCodesHelp);

    CheckOptions check;
    CLI::App *checkCommand = app.add_subcommand(
        "check", "Exit 0 when every block is valid, else report each failure");
    checkCommand->add_option("input", check.inputPaths, "The blocks (default \"-\": standard input)")
        ->type_name("FILE");
    checkCommand->add_flag("-q,--quiet", check.quiet, "Print nothing; the exit status tells");
    addLimitOptions(*checkCommand, check.limits);
    checkCommand->footer(std::string(
        "Each file is checked; each failure prints one line. The exit status is the\n"
        "first failure's.\n\n") + failureHelp + exitCodesHelp);

    GetOptions get;
    std::vector<std::string> getPositionals;
    CLI::App *getCommand = app.add_subcommand("get", "Print a field's value, raw");
    getCommand->add_option("name", getPositionals, "The field, then the block (default \"-\"); with -n, the block")
        ->type_name("[NAME] [FILE]")
        ->expected(0, 2);
    getCommand->add_option("-n,--name", get.names, "One more field; repeatable (then FILE alone is positional)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    getCommand->add_flag("-0,--null", get.nulSeparated, "End each value with a zero byte instead of a line end");
    addLimitOptions(*getCommand, get.limits);
    getCommand->formatter(std::make_shared<UsageFormatter>());
    getCommand->footer(std::string(
        "One name: the value's bytes exactly, with nothing added. Several names: each\n"
        "value followed by a line end, or by a zero byte with -0. A terminal is shown\n"
        "the values escaped instead. A missing field exits 1.\n\n") + failureHelp + exitCodesHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        std::ostringstream errors;
        int status = app.exit(error, std::cout, errors);
        complainLines(errors.str());
        return status == 0 ? standardOutputStatus() : exitUsage;
    }

    try {
        if (encodeCommand->parsed()) {
            encode.fields = fieldsInOrder(*encodeCommand, fieldsOption, encodeFields, fieldFileOption, encodeFieldFiles);
            return runEncode(encode);
        }
        if (decodeCommand->parsed()) {
            return runDecode(decode);
        }
        if (getCommand->parsed()) {
            // With -n, the one positional left is the file.
            size_t positionalNames = get.names.empty() ? 1 : 0;
            if (getPositionals.size() < positionalNames || getPositionals.size() > positionalNames + 1) {
                throw ToolError(exitUsage, get.names.empty() ? "get: expected NAME [FILE]"
                                                             : "get: with -n, expected at most one FILE");
            }
            get.names.insert(get.names.begin(), getPositionals.begin(), getPositionals.begin() + static_cast<long>(positionalNames));
            if (getPositionals.size() > positionalNames) {
                get.inputPath = getPositionals.back();
            }
            return runGet(get);
        }
        return runCheck(check);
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
