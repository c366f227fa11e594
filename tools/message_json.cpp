// SPDX-License-Identifier: MIT
#include "message_json.h"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "exit_codes.h"
#include "message_codec.h"
#include "utf8.h"

// Documents are written with their members in order ("fields" before
// "body"), and read into std::map-backed objects: an ordered object finds a
// key by a walk along its members, so a document of many members would be
// read in time that grows with their square.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

namespace {

Json textToJson(std::string_view bytes)
{
    if (isValidUtf8(bytes)) {
        return Json(std::string(bytes));
    }
    return Json{{"base64", base64Encode(bytes)}};
}

[[noreturn]] void refuse(const std::string &text)
{
    throw ToolError(exitDataError, "JSON: " + text);
}

std::string base64FromJson(const ReadJson &text, const std::string &where)
{
    if (!text.is_string()) {
        refuse(where + " must be a base64 string");
    }
    std::optional<std::string> bytes = base64Decode(text.get_ref<const std::string &>());
    if (!bytes) {
        refuse(where + " is not valid base64");
    }
    return *bytes;
}

std::string textFromJson(const ReadJson &text, const std::string &where)
{
    if (text.is_string()) {
        return text.get<std::string>();
    }
    if (text.is_object() && text.size() == 1 && text.contains("base64")) {
        return base64FromJson(text["base64"], where);
    }
    refuse(where + " must be a string or {\"base64\": \"...\"}");
}

void onlyMembers(const ReadJson &object, std::initializer_list<std::string_view> allowed,
                 const std::string &where)
{
    for (const auto &member : object.items()) {
        bool known = false;
        for (std::string_view name : allowed) {
            known = known || member.key() == name;
        }
        if (!known) {
            refuse(where + " has an unknown member \"" + member.key() + "\"");
        }
    }
}

// The deepest nesting read. The document itself is four levels deep
// ({"fields": [{"name": {"base64": ...}}]}); the bound keeps what a
// malicious document can make the tool hold and do small.
constexpr size_t deepestNesting = 64;

// Follows the parse and refuses a key that its object already holds (the
// parser itself would let the last one win) and nesting past deepestNesting,
// naming where it stands ("fields[1].name"). Each open array or object keeps
// its latest key or element count only: the path is made for the error alone,
// so the work stays linear in the document's size however deep it nests.
class DocumentGuard {
public:
    bool operator()(int, ReadJson::parse_event_t event, ReadJson &parsed)
    {
        switch (event) {
        case ReadJson::parse_event_t::object_start:
        case ReadJson::parse_event_t::array_start:
            startValue();
            if (frames_.size() == deepestNesting) {
                refuse("nested deeper than " + std::to_string(deepestNesting) + " levels at " + path());
            }
            frames_.push_back(Frame{event == ReadJson::parse_event_t::object_start, {}, {}, 0});
            break;
        case ReadJson::parse_event_t::object_end:
        case ReadJson::parse_event_t::array_end:
            frames_.pop_back();
            break;
        case ReadJson::parse_event_t::key: {
            Frame &object = frames_.back();
            object.key = parsed.get<std::string>();
            if (!object.keys.insert(object.key).second) {
                refuse("repeated key \"" + object.key + "\" at " + path());
            }
            break;
        }
        case ReadJson::parse_event_t::value:
            startValue();
            break;
        }
        return true;
    }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string key;     // in an object: the latest key
        size_t elements = 0; // in an array: how many have started
    };

    // A value starts inside the innermost array or object.
    void startValue()
    {
        if (!frames_.empty() && !frames_.back().object) {
            frames_.back().elements++;
        }
    }

    // Where the value that started last stands.
    std::string path() const
    {
        std::string where;
        for (const Frame &frame : frames_) {
            // Appended piece by piece: gcc 12 at -O3 warns falsely about
            // `"[" + std::to_string(...)`.
            if (frame.object) {
                if (!where.empty()) {
                    where += '.';
                }
                where += frame.key;
            } else {
                where += '[';
                where += std::to_string(frame.elements - 1);
                where += ']';
            }
        }
        return where.empty() ? "the top" : where;
    }

    std::vector<Frame> frames_;
};

} // namespace

std::string messageToJson(const velkmsg::Message &msg)
{
    Json fields = Json::array();
    for (velkmsg::Field field : msg.fields()) {
        fields.push_back(Json{{"name", textToJson(field.name)}, {"value", textToJson(field.value)}});
    }
    std::optional<std::string_view> body = messageBody(msg);
    Json document{{"fields", fields}, {"body", body ? Json(base64Encode(*body)) : Json(nullptr)}};
    return document.dump(-1, ' ', true);
}

velkmsg::Message messageFromJson(std::string_view document)
{
    ReadJson parsed;
    try {
        parsed = ReadJson::parse(document, DocumentGuard());
    } catch (const ReadJson::parse_error &error) {
        refuse(error.what());
    }
    if (!parsed.is_object() || !parsed.contains("fields") || !parsed["fields"].is_array()) {
        refuse("expected an object with a \"fields\" array");
    }
    onlyMembers(parsed, {"fields", "body"}, "the document");
    velkmsg::Message msg = newMessage();
    size_t index = 0;
    for (const ReadJson &field : parsed["fields"]) {
        std::string where = "field " + std::to_string(index++);
        if (!field.is_object() || !field.contains("name") || !field.contains("value")) {
            refuse(where + " must be an object with \"name\" and \"value\"");
        }
        onlyMembers(field, {"name", "value"}, where);
        addField(msg, textFromJson(field["name"], where + " name"),
                 textFromJson(field["value"], where + " value"), "JSON: " + where);
    }
    if (parsed.contains("body") && !parsed["body"].is_null()) {
        setBody(msg, base64FromJson(parsed["body"], "body"));
    }
    return msg;
}
