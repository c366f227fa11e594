// The tool's three commands. Each returns the exit status or throws ToolError.
#ifndef VELK_TOOLS_COMMANDS_H
#define VELK_TOOLS_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

struct EncodeOptions {
    std::vector<std::string> fields; // NAME=VALUE, split at the first "="
    std::optional<std::string> bodyPath; // none: no body; "-": standard input
    std::optional<std::string> jsonPath; // none: build from `fields` and `bodyPath`
    std::string outputPath = "-";
};

struct DecodeOptions {
    std::string inputPath = "-";
    bool json = false;
    std::optional<std::string> bodyOutPath; // none: the body is not written anywhere
};

int runEncode(const EncodeOptions &options);
int runDecode(const DecodeOptions &options);
int runCheck(const std::string &inputPath);

#endif
