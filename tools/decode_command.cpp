// velkmsg decode and velkmsg check: a block read and shown, or only judged.
#include <cstdio>

#include "byte_files.h"
#include "commands.h"
#include "exit_codes.h"
#include "message_codec.h"
#include "message_json.h"
#include "terminal_text.h"

namespace {

// How many body bytes the text listing shows in hex.
constexpr size_t previewBytes = 16;

std::string bodyLine(const item *body)
{
    if (!body) {
        return "body: none\n";
    }
    std::string line = "body: " + std::to_string(body->length) + " bytes";
    std::string_view bytes = itemBytes(*body);
    for (size_t i = 0; i < bytes.size() && i < previewBytes; i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(bytes[i]));
        line += i == 0 ? ":" : "";
        line += hex;
    }
    if (bytes.size() > previewBytes) {
        line += " ...";
    }
    return line + "\n";
}

// One line per field, name=value, then the body line; nothing in it is a
// control byte, and "=" inside a name is escaped so the first "=" splits.
std::string listing(const velkMsg &msg)
{
    std::string text;
    for (const auto &[name, value] : messageFields(msg)) {
        text += terminalText(name, true) + "=" + terminalText(value) + "\n";
    }
    return text + bodyLine(messageBody(msg));
}

} // namespace

int runDecode(const DecodeOptions &options)
{
    MessagePtr msg = decodeBlock(readInput(options.inputPath));
    if (options.bodyOutPath) {
        const item *body = messageBody(*msg);
        writeOutput(*options.bodyOutPath, body ? itemBytes(*body) : std::string_view());
    }
    writeOutput("-", options.json ? messageToJson(*msg) + "\n" : listing(*msg));
    return exitOk;
}

int runCheck(const std::string &inputPath)
{
    decodeBlock(readInput(inputPath));
    return exitOk;
}
