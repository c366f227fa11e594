// SPDX-License-Identifier: MIT
#include "base64.h"

#include <cstdint>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one character of the alphabet to its 6-bit value in alphabet order, so 'A' gives 0, 'a'
// gives 26 and '9' gives 61, or returns -1 for any other character, '=' included.
int sextet(char c) noexcept
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string text;
    // Four characters for each three bytes, rounded up: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        // Only the last group can be short, so n is 3 except there, where it is 1 or 2.
        size_t n = bytes.size() - at < 3 ? bytes.size() - at : 3;
        uint32_t group = 0;
        // The loop always shifts three times, so the bytes sit in bits 23 to 0 and a missing byte
        // reads as zero.
        for (size_t i = 0; i < 3; i++) {
            group <<= 8;
            if (i < n) {
                group |= static_cast<unsigned char>(bytes[at + i]);
            }
        }
        for (size_t i = 0; i < 4; i++) {
            // Character i takes bits 23 - 6i down to 18 - 6i. n bytes fill n + 1 characters and
            // the rest are '='. 'M' (0x4D) gives group 0x4D0000 and n = 1, which yields "TQ==".
            text += i <= n ? alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return text;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    // An empty text passes this check and decodes to an empty string.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += 4) {
        bool last = at + 4 == text.size();
        size_t padding = 0;
        uint32_t group = 0;
        for (size_t i = 0; i < 4; i++) {
            char c = text[at + i];
            // "=" only at the end of the last group, at most two of them.
            if (c == '=' && last && i >= 2 && (i == 3 || text[at + 3] == '=')) {
                padding++;
                // A padding character still shifts, so the data stays in the top bits and the
                // bytes are taken out just as for a full group.
                group <<= 6;
                continue;
            }
            // An '=' that breaks the rule above falls through to here, where sextet gives -1 and
            // the text is refused.
            int value = sextet(c);
            if (value < 0 || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        // Two '=' leave one byte and one '=' leaves two.
        for (size_t i = 0; i < 3 - padding; i++) {
            bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
        }
    }
    // Stray bits under the padding would let two texts stand for one string.
    if (base64Encode(bytes) != text) {
        // "TR==" decodes to 'M', but 'M' encodes to "TQ==", so "TR==" is refused here.
        return std::nullopt;
    }
    return bytes;
}
