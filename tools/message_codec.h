// Building, encoding and decoding messages through the library, with the
// tool's checks on top and failures thrown as ToolError.
#ifndef VELK_TOOLS_MESSAGE_CODEC_H
#define VELK_TOOLS_MESSAGE_CODEC_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message_handles.h"

// A new empty message.
MessagePtr newMessage();

// Appends the field `name` = `value`. Refuses, with a text naming `where`
// (e.g. "argument 2"), what the library would refuse and what would encode to
// a block the decoder refuses: a duplicate name, an empty name, and a zero
// byte, which a name or value cannot hold.
void addField(velkMsg &msg, std::string_view name, std::string_view value, const std::string &where);

// Gives the message a copy of `bytes` as its body.
void setBody(velkMsg &msg, std::string_view bytes);

// The encoded block.
std::string encodeMessage(const velkMsg &msg);

// The message that `block` decodes to. A block the decoder refuses throws
// ToolError with the decoder's code and its text.
MessagePtr decodeBlock(std::string_view block);

// The fields in order, borrowed from `msg`.
std::vector<std::pair<std::string_view, std::string_view>> messageFields(const velkMsg &msg);

// The body, or null when the message has none.
const item *messageBody(const velkMsg &msg) noexcept;

#endif
