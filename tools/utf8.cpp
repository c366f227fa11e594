// SPDX-License-Identifier: MIT
#include "utf8.h"

size_t utf8SequenceLength(std::string_view bytes, size_t at) noexcept
{
    auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return 1;
    }
    // Well-formed sequences: the lead byte fixes the length and the range the
    // second byte may take; later bytes are always 0x80 to 0xBF.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // shorter forms are overlong
        } else if (lead == 0xED) {
            high = 0x9F; // above are the surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // shorter forms are overlong
        } else if (lead == 0xF4) {
            high = 0x8F; // above is past U+10FFFF
        }
    } else {
        return 0;
    }
    if (bytes.size() - at < length) {
        return 0;
    }
    auto second = static_cast<unsigned char>(bytes[at + 1]);
    if (second < low || second > high) {
        return 0;
    }
    for (size_t i = 2; i < length; i++) {
        auto next = static_cast<unsigned char>(bytes[at + i]);
        if (next < 0x80 || next > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(std::string_view bytes) noexcept
{
    for (size_t at = 0; at < bytes.size();) {
        size_t length = utf8SequenceLength(bytes, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}
