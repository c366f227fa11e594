// SPDX-License-Identifier: MIT
// Messages to standard error.
#ifndef VELK_TOOLS_COMPLAINT_H
#define VELK_TOOLS_COMPLAINT_H

#include <string_view>

// Writes "velkmsg: TEXT" and a line end to standard error, escaped: no
// control byte reaches a terminal, whatever bytes a file or field name holds.
void complain(std::string_view text);

#endif
