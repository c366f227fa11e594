// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

// Added to the footers of several commands, after text that is specific to each command.
const char *const exitCodesHelp =
    "Exit status: 0 success; 1 to 7 the decoder's failure code (see velkmsg.h); 64\n"
    "bad command line, 65 input refused, 66 unreadable input, 70 cannot encode, 73\n"
    "cannot open output, 74 write failed, 100 a block over --max-bytes or\n"
    "--max-fields, 101 `get`: no field of that name, 141 standard output's reader\n"
    "went away (nothing printed). See man velkmsg.";

const char *const failureHelp =
    "A block that does not decode is reported as \"velkmsg: FILE: pair N at byte\n"
    "OFFSET: TEXT\" (pairs counted from 1, bytes from 0; no pair for an empty\n"
    "block or a block over --max-bytes) with the decoder's code as exit status.\n\n";

const char *const jsonHelp =
    "JSON document: {\"fields\": [{\"name\": N, \"value\": V}, ...], \"body\": B}.\n"
    "N and V are strings when the bytes are valid UTF-8, otherwise {\"base64\": \"...\"};\n"
    "B is the body in base64, or null when there is none. `velkmsg encode --json`\n"
    "reads this document back.\n\n";

// The options are bound to the fields of `limits`, so the caller's BlockLimits must still exist
// when the command line is parsed.
void addLimitOptions(CLI::App &command, BlockLimits &limits)
{
    // Digits only, and a number that fits: CLI11 alone would take "-1" as
    // the largest count.
    const CLI::Validator count(
        [](std::string &text) -> std::string {
            // errno is cleared so that an ERANGE seen below can only come from this strtoull.
            errno = 0;
            // Rejects an empty text and any sign, space or other non-digit, as in "-1", "+5" or "
            // 7".
            bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // The value of strtoull is discarded by the comma operator and only its errno is read.
            // "18446744073709551616" overflows, sets ERANGE and is refused.
            if (!digits || (std::strtoull(text.c_str(), nullptr, 10), errno == ERANGE)) {
                return "expected a count from 0 to " + std::to_string(std::numeric_limits<unsigned long long>::max()) +
                       ", got \"" + text + "\"";
            }
            // An empty message tells CLI11 that the text is accepted.
            return "";
        },
        "");
    command.add_option("--max-bytes", limits.maxBytes,
                       "Refuse a block of more than N bytes (exit 100); reading stops one byte past N")
        ->type_name("N")
        ->check(count);
    command.add_option("--max-fields", limits.maxFields,
                       "Refuse a block of more than N fields (exit 100) before its fields are decoded")
        ->type_name("N")
        ->check(count);
}

std::string UsageFormatter::make_option_usage(const CLI::Option *option) const
{
    // A limit of more than one but below the vector marker means the option takes a fixed few
    // words, so the type name is shown. An option with one value or an unbounded count keeps
    // CLI11's own usage.
    if (option->get_expected_max() > 1 && option->get_expected_max() < CLI::detail::expected_max_vector_size) {
        return option->get_type_name();
    }
    return CLI::Formatter::make_option_usage(option);
}
