// SPDX-License-Identifier: MIT
// Bytes made safe to show on a terminal.
#ifndef VELK_TOOLS_TERMINAL_TEXT_H
#define VELK_TOOLS_TERMINAL_TEXT_H

#include <string>
#include <string_view>

struct TerminalTextStyle {
    // "=" is written as \x3d too, which keeps a field name apart from its
    // value on a `name=value` line.
    bool escapeEquals = false;
    // Well-formed UTF-8 characters other than the C1 controls stand as
    // themselves; for a terminal whose character set is UTF-8.
    bool utf8 = false;
};

// `bytes` with every byte outside printable ASCII (0x20 to 0x7E) written as
// \xNN (two lowercase hex digits) and the backslash written as \\, so the
// result holds no control byte and can be read back unambiguously. With
// `style.utf8`, a well-formed UTF-8 character is kept whole unless it is a
// C1 control (U+0080 to U+009F); every byte of an ill-formed sequence is
// escaped on its own.
std::string terminalText(std::string_view bytes, TerminalTextStyle style = {});

// True when the character set of the locale the environment names (LC_ALL,
// LC_CTYPE, LANG) is UTF-8. The process's own locale is left as it is: the
// library's escaping follows it.
bool environmentLocaleIsUtf8() noexcept;

#endif
