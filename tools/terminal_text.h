// Bytes made safe to show on a terminal.
#ifndef VELK_TOOLS_TERMINAL_TEXT_H
#define VELK_TOOLS_TERMINAL_TEXT_H

#include <string>
#include <string_view>

// `bytes` with every byte outside printable ASCII (0x20 to 0x7E) written as
// \xNN (two lowercase hex digits) and the backslash written as \\, so the
// result holds no control byte and can be read back unambiguously. With
// `escapeEquals`, "=" is written as \x3d too, which keeps a field name apart
// from its value on a `name=value` line.
std::string terminalText(std::string_view bytes, bool escapeEquals = false);

#endif
