// SPDX-License-Identifier: MIT
#include "complaint.h"

#include <cstdio>
#include <string>

#include "terminal_text.h"

// The text is escaped before it goes out, because it can hold file or field names.
void complain(std::string_view text)
{
    std::string line = "velkmsg: " + terminalText(text) + "\n";
    // One fwrite carries the prefix, the text and the line end together.
    std::fwrite(line.data(), 1, line.size(), stderr);
}
