// SPDX-License-Identifier: MIT
// velkmsg batch: one JSON request a line in, one JSON answer a line out, every
// byte string in lowercase hex: what `vectors/run_cli.py --batch` speaks, so a
// whole vector file runs through one process instead of one per case.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "byte_files.h"
#include "command_line.h"
#include "exit_codes.h"
#include "message_codec.h"

// Requests in a std::map, whose lookups stay logarithmic however many members a
// line holds; answers with their members in the order the protocol lists them.
using Json = nlohmann::json;
using Answer = nlohmann::ordered_json;

namespace {

constexpr const char *batchHelp =
    "Reads one JSON request a line until the input ends and writes each answer's\n"
    "line at once. Bytes are lowercase hex; B is hex or null; \"limits\" is optional.\n"
    "  {\"op\": \"encode\", \"fields\": [[N, V], ...], \"body\": B}  ->  {\"block\": HEX}\n"
    "  {\"op\": \"decode\", \"block\": HEX, \"limits\": {\"maxBytes\": N, \"maxFields\": N}}\n"
    "      ->  {\"fields\": [[N, V], ...], \"body\": B} or {\"error\": {\"code\": C,\n"
    "          \"text\": HEX, \"pair\": P, \"offset\": O}} (P, O null: in no pair)\n"
    "Fields encode refuses, and a line that is no such request, are answered\n"
    "{\"refused\": \"why\"}. Escapes as in the \"C\" locale, as encode does.\n\n"
    "Exit status: 0 at the input's end, 66 unreadable input, 70 out of memory, 74\n"
    "write failed, 141 standard output's reader went away. See man velkmsg.";

// A request nests three deep ({"fields": [[N, V]]}). Bounding the parse keeps a
// hostile line from building a tree that copying or printing would recurse into.
bool shallow(int depth, Json::parse_event_t event, Json &)
{
    bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= 3) {
        throw ToolError(exitDataError, "a request nests arrays and objects at most 3 deep");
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
        throw ToolError(exitDataError, std::string(what) + " must be a string of hex digit pairs");
    }
    std::string bytes(hex->size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        auto nibble = [&](size_t at) { return static_cast<int>(digits.find((*hex)[at]) % 16); };
        bytes[i] = static_cast<char>(nibble(2 * i) * 16 + nibble(2 * i + 1));
    }
    return bytes;
}

Answer encodeAnswer(const Json &request)
{
    const Json &fields = request.at("fields");
    auto isPair = [](const Json &field) { return field.is_array() && field.size() == 2; };
    if (!fields.is_array() || !std::all_of(fields.begin(), fields.end(), isPair)) {
        throw ToolError(exitDataError, "\"fields\" must be an array of [name, value]");
    }
    velkmsg::Message msg = newMessage();
    for (size_t index = 0; index < fields.size(); index++) {
        const Json &field = fields[index];
        addField(msg, fromHex(field[0], "a name"), fromHex(field[1], "a value"), "field " + std::to_string(index));
    }
    if (!request.at("body").is_null()) {
        setBody(msg, fromHex(request["body"], "\"body\""));
    }
    return {{"block", toHex(encodeMessage(msg))}};
}

Answer decodeAnswer(const Json &request)
{
    velkmsg::DecodeLimits limits;
    const Json given = request.value("limits", Json::object());
    if (!given.is_object()) {
        throw ToolError(exitDataError, "\"limits\" must be an object");
    }
    for (const auto &[key, value] : given.items()) {
        if ((key != "maxBytes" && key != "maxFields") || !value.is_number_unsigned()) {
            throw ToolError(exitDataError, "\"limits\" holds \"maxBytes\" and \"maxFields\", whole numbers from 0 up");
        }
        (key == "maxBytes" ? limits.maxBytes : limits.maxFields) = value.get<size_t>();
    }
    const velkmsg::Decoded decoded = velkmsg::decode(fromHex(request.at("block"), "\"block\""), limits);
    if (!decoded) {
        const bool inPair = decoded.pair() > 0;
        const Answer error{{"code", decoded.code()},
                           {"text", toHex(decoded.text())},
                           {"pair", inPair ? Answer(decoded.pair()) : Answer()},
                           {"offset", inPair ? Answer(decoded.offset()) : Answer()}};
        return {{"error", error}};
    }
    Answer fields = Answer::array();
    for (velkmsg::Field field : decoded->fields()) {
        fields.push_back(Answer::array({toHex(field.name), toHex(field.value)}));
    }
    const std::optional<std::string_view> body = messageBody(*decoded);
    return {{"fields", fields}, {"body", body ? Answer(toHex(*body)) : Answer()}};
}

// The answer to one line. Every line gets one; only memory the tool cannot get
// for a line or its answer (std::bad_alloc, caught in main) ends the batch.
Answer answer(const std::string &line)
{
    try {
        const Json request = Json::parse(line, shallow);
        if (!request.is_object()) {
            throw ToolError(exitDataError, "a request is a JSON object");
        }
        const Json &op = request.at("op");
        if (op == "encode") {
            return encodeAnswer(request);
        }
        if (op == "decode") {
            return decodeAnswer(request);
        }
        throw ToolError(exitDataError, "unknown \"op\" " + op.dump() + ", expected \"encode\" or \"decode\"");
    } catch (const ToolError &error) { // fields the tool would not encode, or a line that is no request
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
        writeOutput("-", answer(line).dump(-1, ' ', true, Answer::error_handler_t::replace) + "\n");
    }
    if (std::ferror(stdin)) { // std::cin reads through stdin, and its EOF hides an error
        throw ToolError(exitNoInput, "cannot read standard input");
    }
    return exitOk;
}

} // namespace

Command addBatchCommand(CLI::App &app)
{
    CLI::App *command =
        app.add_subcommand("batch", "Answer encode and decode requests, a JSON line each (for test runners)");
    command->footer(batchHelp);
    return {command, [] { return runBatch(); }};
}
