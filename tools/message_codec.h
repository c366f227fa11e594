// SPDX-License-Identifier: MIT
// Building, encoding and decoding messages through the library's C++ layer,
// with the tool's checks on top and failures thrown as ToolError.
#ifndef VELK_TOOLS_MESSAGE_CODEC_H
#define VELK_TOOLS_MESSAGE_CODEC_H

#include <cstdint>
#include <string>
#include <string_view>

#include "velkmsg.hpp"

// A new empty message.
velkmsg::Message newMessage();

// Appends the field `name` = `value`. Refuses, with a text naming `where`
// (e.g. "argument 2"), what the library refuses (a duplicate name, a zero
// byte, which a name or value cannot hold: the C++ layer's AddStatus says
// which) and what would encode to a block the decoder refuses (an empty name).
void addField(velkmsg::Message &msg, std::string_view name, std::string_view value, const std::string &where);

// Gives the message a copy of `bytes` as its body.
void setBody(velkmsg::Message &msg, std::string_view bytes);

// The encoded block.
std::string encodeMessage(const velkmsg::Message &msg);

// What decoding a block gave: a message (tests true), or the decoder's
// failure code and its text.
struct DecodeResult {
    velkmsg::Message message;
    int32_t code = 0;
    std::string text;
};

// Decodes `block`, which must be at most 4 GiB - 1 bytes. The code is the one
// the library stores, the text the one it writes for that failure; a block
// that decodes is read once only. A block over `limits` fails with
// velkmsg::overLimit and the C++ layer's text, before the library reads it.
DecodeResult decodeBlock(std::string_view block, const velkmsg::DecodeLimits &limits = {});

// The body's bytes, or nothing when the message has none.
std::optional<std::string_view> messageBody(const velkmsg::Message &msg) noexcept;

#endif
