// SPDX-License-Identifier: MIT
// velkmsg batch: one JSON request a line in, one JSON answer a line out, every
// byte string in lowercase hex: what `vectors/run_cli.py --batch` speaks, so a
// whole vector file runs through one process instead of one per case.
#include <iostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "byte_files.h"
#include "command_line.h"
#include "exit_codes.h"
#include "message_codec.h"

using Json = nlohmann::json;

namespace {

constexpr const char *batchHelp =
    "Reads one request a line on standard input and writes one answer a line,\n"
    "at once, until the input ends. Bytes are lowercase hex; B is hex or null.\n"
    "  {\"op\": \"encode\", \"fields\": [[N, V], ...], \"body\": B}  ->  {\"block\": HEX}\n"
    "  {\"op\": \"decode\", \"block\": HEX, \"limits\": {\"maxBytes\": N, \"maxFields\": N}}\n"
    "      ->  {\"fields\": [[N, V], ...], \"body\": B}, or {\"error\": {\"code\": C,\n"
    "          \"text\": HEX, \"pair\": P, \"offset\": O}} (P, O null in no pair)\n"
    "\"limits\" and either member are optional. Fields the tool would not encode (an\n"
    "empty or duplicate name, a zero byte) and a line that is no such request are\n"
    "answered {\"refused\": \"why\"}. Names and values are escaped as in the \"C\"\n"
    "locale, whatever the environment says.\n\n";

// A line that is no request the tool answers; the answer says why.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request nests three deep ({"fields": [[N, V]]}). Bounding the parse keeps a
// hostile line from building a tree that copying or printing would recurse into.
bool shallow(int depth, Json::parse_event_t event, Json &)
{
    bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= 3) {
        throw BadRequest("a request nests arrays and objects at most 3 deep");
    }
    return true;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

std::string fromHex(const Json &text, const char *what)
{
    static constexpr std::string_view digits = "0123456789abcdef0123456789ABCDEF";
    const std::string *hex = text.get_ptr<const std::string *>();
    if (!hex || hex->size() % 2 != 0 || hex->find_first_not_of(digits) != std::string::npos) {
        throw BadRequest(std::string(what) + " must be a string of hex digit pairs");
    }
    std::string bytes(hex->size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        auto nibble = [&](size_t at) { return static_cast<int>(digits.find((*hex)[at]) % 16); };
        bytes[i] = static_cast<char>(nibble(2 * i) * 16 + nibble(2 * i + 1));
    }
    return bytes;
}

Json encodeAnswer(const Json &request)
{
    const Json &fields = request.at("fields");
    if (!fields.is_array()) {
        throw BadRequest("\"fields\" must be an array of [name, value]");
    }
    velkmsg::Message msg = newMessage();
    for (size_t index = 0; index < fields.size(); index++) {
        const Json &field = fields[index];
        if (!field.is_array() || field.size() != 2) {
            throw BadRequest("\"fields\" must be an array of [name, value]");
        }
        addField(msg, fromHex(field[0], "a name"), fromHex(field[1], "a value"), "field " + std::to_string(index));
    }
    if (!request.at("body").is_null()) {
        setBody(msg, fromHex(request["body"], "\"body\""));
    }
    return {{"block", toHex(encodeMessage(msg))}};
}

Json decodeAnswer(const Json &request)
{
    velkmsg::DecodeLimits limits;
    const Json given = request.value("limits", Json::object());
    if (!given.is_object()) {
        throw BadRequest("\"limits\" must be an object");
    }
    for (const auto &[key, value] : given.items()) {
        if ((key != "maxBytes" && key != "maxFields") || !value.is_number_unsigned()) {
            throw BadRequest("\"limits\" holds \"maxBytes\" and \"maxFields\", whole numbers from 0 up");
        }
        (key == "maxBytes" ? limits.maxBytes : limits.maxFields) = value.get<size_t>();
    }
    const velkmsg::Decoded decoded = velkmsg::decode(fromHex(request.at("block"), "\"block\""), limits);
    if (!decoded) {
        const Json pair = decoded.pair() > 0 ? Json(decoded.pair()) : Json();
        const Json offset = decoded.pair() > 0 ? Json(decoded.offset()) : Json();
        return {{"error", {{"code", decoded.code()}, {"text", toHex(decoded.text())}, {"pair", pair}, {"offset", offset}}}};
    }
    Json fields = Json::array();
    for (velkmsg::Field field : decoded->fields()) {
        fields.push_back(Json::array({toHex(field.name), toHex(field.value)}));
    }
    const std::optional<std::string_view> body = messageBody(*decoded);
    return {{"fields", fields}, {"body", body ? Json(toHex(*body)) : Json()}};
}

// The answer to one line. Only running out of memory ends the batch.
Json answer(const std::string &line)
{
    try {
        const Json request = Json::parse(line, shallow);
        if (!request.is_object()) {
            throw BadRequest("a request is a JSON object");
        }
        const Json &op = request.at("op");
        if (op == "encode") {
            return encodeAnswer(request);
        }
        if (op == "decode") {
            return decodeAnswer(request);
        }
        throw BadRequest("unknown \"op\" " + op.dump() + ", expected \"encode\" or \"decode\"");
    } catch (const ToolError &error) {
        return {{"refused", error.what()}};
    } catch (const BadRequest &error) {
        return {{"refused", error.what()}};
    } catch (const Json::exception &error) {
        return {{"refused", error.what()}};
    }
}

int runBatch()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        // ASCII only, whatever bytes a refusal quotes: a terminal gets no control byte.
        writeOutput("-", answer(line).dump(-1, ' ', true, Json::error_handler_t::replace) + "\n");
    }
    if (std::cin.bad()) {
        throw ToolError(exitNoInput, "cannot read standard input");
    }
    return exitOk;
}

} // namespace

Command addBatchCommand(CLI::App &app)
{
    CLI::App *command =
        app.add_subcommand("batch", "Answer encode and decode requests, one JSON line each, as test runners send");
    command->footer(std::string(batchHelp) + exitCodesHelp);
    return {command, [] { return runBatch(); }};
}
