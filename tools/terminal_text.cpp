// SPDX-License-Identifier: MIT
#include "terminal_text.h"

#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include "utf8.h"

// Walks `bytes` once, appending each character as itself or as an escape, so the output grows only
// as escapes are added; for example byte 0x1B becomes \x1b (hex[1], hex[0xB]).
std::string terminalText(std::string_view bytes, TerminalTextStyle style)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        auto byte = static_cast<unsigned char>(bytes[at]);
        if (style.utf8 && byte >= 0x80) {
            size_t length = utf8SequenceLength(bytes, at);
            // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
            bool c1 = byte == 0xC2 && length == 2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
            // A length of 1 or less, or a C1 control, falls through to the escape below, which
            // escapes only this byte; the next loop turn then looks at the byte after it.
            if (length > 1 && !c1) {
                shown.append(bytes.substr(at, length));
                at += length;
                continue;
            }
        }
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F && !(style.escapeEquals && byte == '=')) {
            shown += static_cast<char>(byte);
        } else {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xF];
        }
        at++;
    }
    return shown;
}

bool environmentLocaleIsUtf8() noexcept
{
    // An empty name builds the locale from the environment without changing the process's own.
    locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (environment == static_cast<locale_t>(0)) {
        return false;
    }
    // The codeset is compared before freelocale, since the string nl_langinfo_l returns may belong
    // to that locale.
    bool utf8 = strcmp(nl_langinfo_l(CODESET, environment), "UTF-8") == 0;
    freelocale(environment);
    return utf8;
}
