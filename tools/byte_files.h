// Whole files in and out, with "-" standing for standard input or output.
#ifndef VELK_TOOLS_BYTE_FILES_H
#define VELK_TOOLS_BYTE_FILES_H

#include <string>
#include <string_view>

// Every byte of the file at `path`, or of standard input when `path` is "-".
// Throws ToolError(exitNoInput) when it cannot be read.
std::string readInput(const std::string &path);

// Writes `bytes` to standard output when `path` is "-". Otherwise writes them
// to a new temporary file in the directory of `path` and renames it over
// `path` only once every byte is written, so a failure never leaves a partial
// or empty file behind. Throws ToolError(exitCannotCreate or exitIoError).
void writeOutput(const std::string &path, std::string_view bytes);

#endif
