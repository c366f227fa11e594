// SPDX-License-Identifier: MIT
#include "message_codec.h"

#include "byte_files.h"
#include "exit_codes.h"

namespace {

std::string_view asText(std::span<const std::byte> bytes) noexcept
{
    return bytes.empty() ? std::string_view()
                         : std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

} // namespace

velkmsg::Message newMessage()
{
    velkmsg::Message msg;
    if (!msg) {
        throw ToolError(exitSoftware, "out of memory");
    }
    return msg;
}

void addField(velkmsg::Message &msg, std::string_view name, std::string_view value, const std::string &where)
{
    // The library takes an empty name, but the decoder refuses the block.
    if (name.empty()) {
        throw ToolError(exitDataError, where + ": empty field name");
    }
    switch (msg.add(name, value)) {
    case velkmsg::AddStatus::added:
        return;
    case velkmsg::AddStatus::duplicate:
        throw ToolError(exitDataError, where + ": duplicate field name " + std::string(name));
    case velkmsg::AddStatus::zeroByte:
        throw ToolError(exitDataError, where + ": a field name or value cannot hold a zero byte");
    case velkmsg::AddStatus::nullText:  // a string_view is never a null text
    case velkmsg::AddStatus::noMessage: // newMessage() gives none without a handle
    case velkmsg::AddStatus::removed:   // only replace gives it
    case velkmsg::AddStatus::outOfMemory:
        break;
    }
    throw ToolError(exitSoftware, "out of memory");
}

void setBody(velkmsg::Message &msg, std::string_view bytes)
{
    if (bytes.size() > largestInput) {
        throw ToolError(exitDataError, "body larger than 4 GiB - 1 bytes");
    }
    if (!msg.setBody(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())))) {
        throw ToolError(exitSoftware, "out of memory");
    }
}

std::string encodeMessage(const velkmsg::Message &msg)
{
    velkmsg::Encoded block = msg.encode();
    if (!block) {
        throw ToolError(exitSoftware, "cannot encode: out of memory or larger than 4 GiB - 1 bytes");
    }
    return std::string(asText(block.bytes()));
}

// The one place the tool decodes, through the C++ layer: the code is the
// one velkMsgDecode2 stores and the text the library's own, fetched only
// after a failure.
DecodeResult decodeBlock(std::string_view block, const velkmsg::DecodeLimits &limits)
{
    if (block.size() > largestInput) {
        throw ToolError(exitDataError, "input larger than 4 GiB - 1 bytes");
    }
    velkmsg::Decoded decoded = velkmsg::decode(block, limits);
    DecodeResult result{velkmsg::Message(nullptr), decoded.code(), {}};
    if (decoded) {
        result.message = std::move(decoded).value();
    } else {
        result.text = decoded.text();
    }
    return result;
}

std::optional<std::string_view> messageBody(const velkmsg::Message &msg) noexcept
{
    std::optional<std::span<const std::byte>> body = msg.body();
    if (!body) {
        return std::nullopt;
    }
    return asText(*body);
}
