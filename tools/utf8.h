// Strict UTF-8 validation.
#ifndef VELK_TOOLS_UTF8_H
#define VELK_TOOLS_UTF8_H

#include <string_view>

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF, no truncated sequence. Exactly
// these strings can travel as JSON strings and come back unchanged.
bool isValidUtf8(std::string_view bytes) noexcept;

#endif
