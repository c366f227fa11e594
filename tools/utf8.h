// SPDX-License-Identifier: MIT
// Strict UTF-8 validation.
#ifndef VELK_TOOLS_UTF8_H
#define VELK_TOOLS_UTF8_H

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence that starts at `bytes[at]`
// (1 for an ASCII byte), or 0 when none starts there: an overlong form, a
// surrogate (U+D800 to U+DFFF), anything above U+10FFFF, a stray or missing
// continuation byte, a sequence cut short. `at` must be inside `bytes`.
size_t utf8SequenceLength(std::string_view bytes, size_t at) noexcept;

// True when `bytes` is well-formed UTF-8 throughout. Exactly these strings
// can travel as JSON strings and come back unchanged.
bool isValidUtf8(std::string_view bytes) noexcept;

#endif
