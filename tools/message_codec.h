// SPDX-License-Identifier: MIT
// Building, encoding, reading and decoding messages through the library's
// C++ layer, with the tool's checks on top and failures thrown as ToolError.
#ifndef VELK_TOOLS_MESSAGE_CODEC_H
#define VELK_TOOLS_MESSAGE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Bounds on a block that decode, check and get read (--max-bytes,
// --max-fields); none: only what a block can hold.
struct BlockLimits {
    std::optional<size_t> maxBytes;
    std::optional<size_t> maxFields;
};

// The message in the file at `path` ("-": standard input), decoded in one
// pass of the library (velkMsgDecodeWithReport). A block that does not
// decode throws ToolError with the decoder's code and "PATH: pair N at byte
// OFFSET: TEXT" (the place from the library's report; none for a failure in
// no pair), with the tool's reason in parentheses after the text when it
// knows one: an empty input, a limit. A block over `limits` throws
// ToolError(exitOverLimit) before the library allocates anything for its
// fields; past --max-bytes, a regular file is refused from its size and any
// other input once one byte past the limit has come in. Throws as readInput
// does when the file cannot be read.
velkmsg::Message readMessage(const std::string &path, const BlockLimits &limits);

// The body's bytes, or nothing when the message has none.
std::optional<std::string_view> messageBody(const velkmsg::Message &msg) noexcept;

#endif
