#include "message_codec.h"

#include <cstdint>

#include "exit_codes.h"

namespace {

// An item can say how long it is only up to this many bytes.
constexpr size_t largestBlock = UINT32_MAX;

item borrowedItem(std::string_view bytes) noexcept
{
    // The library only reads an item handed in; the cast serves the C record.
    return item{static_cast<uint32_t>(bytes.size()),
                reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data()))};
}

} // namespace

MessagePtr newMessage()
{
    MessagePtr msg(velkMsgNew());
    if (!msg) {
        throw ToolError(exitSoftware, "out of memory");
    }
    return msg;
}

void addField(velkMsg &msg, std::string_view name, std::string_view value, const std::string &where)
{
    if (name.empty()) {
        throw ToolError(exitDataError, where + ": empty field name");
    }
    if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
        throw ToolError(exitDataError, where + ": a field name or value cannot hold a zero byte");
    }
    std::string nameText(name);
    if (velkMsgGetFieldValue(&msg, nameText.c_str())) {
        throw ToolError(exitDataError, where + ": duplicate field name " + nameText);
    }
    if (velkMsgAddField(&msg, nameText.c_str(), std::string(value).c_str()) != 0) {
        throw ToolError(exitSoftware, "out of memory");
    }
}

void setBody(velkMsg &msg, std::string_view bytes)
{
    if (bytes.size() > largestBlock) {
        throw ToolError(exitDataError, "body larger than 4 GiB - 1 bytes");
    }
    item body = borrowedItem(bytes);
    if (velkMsgAddBinaryField(&msg, nullptr, &body) != 0) {
        throw ToolError(exitSoftware, "out of memory");
    }
}

std::string encodeMessage(const velkMsg &msg)
{
    ItemPtr block(velkMsgEncode(&msg));
    if (!block) {
        throw ToolError(exitSoftware, "cannot encode: out of memory or larger than 4 GiB - 1 bytes");
    }
    return std::string(itemBytes(*block));
}

MessagePtr decodeBlock(std::string_view block)
{
    if (block.size() > largestBlock) {
        throw ToolError(exitDataError, "input larger than 4 GiB - 1 bytes");
    }
    item in = borrowedItem(block);
    int32_t code = 0;
    MessagePtr msg(velkMsgDecode2(&in, &code));
    if (msg) {
        return msg;
    }
    // Only a failure needs the text: decode once more for it.
    char text[1024] = "";
    MessagePtr again(velkMsgDecode(&in, text, sizeof text));
    throw ToolError(code != 0 ? code : exitSoftware, text);
}

std::vector<std::pair<std::string_view, std::string_view>> messageFields(const velkMsg &msg)
{
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    const char *name = nullptr;
    const char *value = nullptr;
    for (int32_t index = 0; velkMsgGetField(&msg, index, &name, &value) == 0; index++) {
        fields.emplace_back(name, value);
    }
    return fields;
}

const item *messageBody(const velkMsg &msg) noexcept
{
    return velkMsgGetBinaryFieldValue(&msg);
}
