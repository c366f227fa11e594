// SPDX-License-Identifier: MIT
// The tool's commands. Each returns the exit status or throws ToolError.
#ifndef VELK_TOOLS_COMMANDS_H
#define VELK_TOOLS_COMMANDS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// One field as the command line gives it: NAME=VALUE, or NAME=FILE for a
// value read from a file ("-": standard input). Split at the first "=".
struct FieldArgument {
    std::string text;
    bool valueFromFile = false;
};

struct EncodeOptions {
    std::vector<FieldArgument> fields; // in command-line order
    std::optional<std::string> bodyPath; // none: no body; "-": standard input
    std::optional<std::string> jsonPath; // none: build from `fields` and `bodyPath`
    std::string outputPath = "-";
    bool force = false; // write the block to a terminal all the same
};

// Bounds on a block that decode, check and get read (--max-bytes,
// --max-fields); none: only what a block can hold.
struct BlockLimits {
    std::optional<size_t> maxBytes;
    std::optional<size_t> maxFields;
};

struct DecodeOptions {
    std::string inputPath = "-";
    BlockLimits limits;
    bool json = false;
    std::optional<std::string> bodyOutPath; // none: the body is not written anywhere
    bool force = false;
};

struct CheckOptions {
    std::vector<std::string> inputPaths{"-"};
    BlockLimits limits;
    bool quiet = false;
};

struct GetOptions {
    std::vector<std::string> names;
    std::string inputPath = "-";
    BlockLimits limits;
    bool nulSeparated = false;
};

int runEncode(const EncodeOptions &options);
int runDecode(const DecodeOptions &options);
int runCheck(const CheckOptions &options);
int runGet(const GetOptions &options);

#endif
