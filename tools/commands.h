// The tool's three commands. Each returns the exit status or throws ToolError.
#ifndef VELK_TOOLS_COMMANDS_H
#define VELK_TOOLS_COMMANDS_H

#include <string>
#include <vector>

struct EncodeOptions {
    std::vector<std::string> fields; // NAME=VALUE, split at the first "="
    std::string bodyPath;            // empty: no body; "-": standard input
    std::string jsonPath;            // empty: build from `fields` and `bodyPath`
    std::string outputPath = "-";
};

struct DecodeOptions {
    std::string inputPath = "-";
    bool json = false;
    std::string bodyOutPath; // empty: the body is not written anywhere
};

int runEncode(const EncodeOptions &options);
int runDecode(const DecodeOptions &options);
int runCheck(const std::string &inputPath);

#endif
