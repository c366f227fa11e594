// SPDX-License-Identifier: MIT
// Base64 with the standard alphabet and padding.
#ifndef VELK_TOOLS_BASE64_H
#define VELK_TOOLS_BASE64_H

#include <optional>
#include <string>
#include <string_view>

// `bytes` in base64: "A"-"Z", "a"-"z", "0"-"9", "+", "/", padded with "=" to
// a multiple of four characters.
std::string base64Encode(std::string_view bytes);

// The bytes that `text` encodes, or nothing when `text` is not exactly what
// base64Encode writes for some bytes (wrong alphabet, missing padding, white
// space, stray bits in the last character): one text for each byte string.
std::optional<std::string> base64Decode(std::string_view text);

#endif
