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
    case velkmsg::AddStatus::removed:   // no longer given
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

namespace {

// The library's text for a block over a limit, from the library itself: a
// byte over a limit of none, refused before anything is read or allocated.
std::string limitText()
{
    const velkmsg::Decoded refused = velkmsg::decode("x", {.maxBytes = 0});
    return std::string(refused.text());
}

// "PATH: pair N at byte OFFSET: TEXT (REASON)", without the place for a
// failure in no pair and without the reason when there is none.
std::string failureReport(const std::string &path, const velkmsg::Decoded &failed, const std::string &reason)
{
    std::string report = path + ": ";
    if (failed.pair() > 0) {
        report += "pair " + std::to_string(failed.pair()) + " at byte " + std::to_string(failed.offset()) + ": ";
    }
    report += failed.text();
    return reason.empty() ? report : report + " (" + reason + ")";
}

} // namespace

// The one place the tool decodes.
velkmsg::Message readMessage(const std::string &path, const BlockLimits &limits)
{
    InputLimit input;
    if (limits.maxBytes && *limits.maxBytes < input.bytes) {
        input = InputLimit{*limits.maxBytes, exitOverLimit,
                           path + ": " + limitText() + " (more than " + std::to_string(*limits.maxBytes) +
                               " bytes, the limit --max-bytes sets)"};
    }
    const std::string block = readInput(path, input);
    velkmsg::DecodeLimits bounds;
    bounds.maxFields = limits.maxFields.value_or(bounds.maxFields);
    velkmsg::Decoded decoded = velkmsg::decode(block, bounds);
    if (decoded) {
        return std::move(decoded).value();
    }
    if (decoded.code() == velkmsg::overLimit) {
        // Only --max-fields is left to pass: readInput kept the bytes within theirs.
        throw ToolError(exitOverLimit, failureReport(path, decoded,
                                                     "more than " + std::to_string(bounds.maxFields) +
                                                         " fields, the limit --max-fields sets"));
    }
    throw ToolError(decoded.code(), failureReport(path, decoded, block.empty() ? "the input is empty" : ""));
}

std::optional<std::string_view> messageBody(const velkmsg::Message &msg) noexcept
{
    std::optional<std::span<const std::byte>> body = msg.body();
    if (!body) {
        return std::nullopt;
    }
    return asText(*body);
}
