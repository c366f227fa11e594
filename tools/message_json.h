// SPDX-License-Identifier: MIT
// A message as one JSON document, and back.
//
//   {"fields": [{"name": "a", "value": "1 2"},
//               {"name": {"base64": "6Q=="}, "value": ""}],
//    "body": "QklO"}
//
// "fields" lists the fields in order. A name or value that is well-formed
// UTF-8 is a JSON string; any other is an object whose one member "base64"
// holds its bytes in base64, so every byte string comes back exactly. "body"
// is the body's bytes in base64, or null when the message has none.
#ifndef VELK_TOOLS_MESSAGE_JSON_H
#define VELK_TOOLS_MESSAGE_JSON_H

#include <string>
#include <string_view>

#include "velkmsg.hpp"

// The document for `msg`, all ASCII: characters outside it appear as \u
// escapes, so the text holds no control byte either.
std::string messageToJson(const velkmsg::Message &msg);

// The message a document describes. Throws ToolError(exitDataError) for text
// that is not such a document (unknown members too, so a misspelt "fields"
// is not read as an empty message, a member named twice in one object, so
// no later "fields" silently wins, and arrays or objects nested more than 64
// deep) or that describes a message the tool would not encode (see
// addField). Time and memory are linear in the document's size.
velkmsg::Message messageFromJson(std::string_view document);

#endif
