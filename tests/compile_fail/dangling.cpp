// SPDX-License-Identifier: MIT
// Each VELKMSG_TRY_ case holds one line that would leave a view into a
// destroyed object, or drop a result that must be looked at; the build must
// refuse it. VELKMSG_TRY_legitimate holds the same uses spelled safely, and
// must compile.
#include "velkmsg.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

int main()
{
    velkmsg::Message msg;
    int n = 0;
#if defined(VELKMSG_TRY_legitimate)
    // The result is a named Decoded, so every view taken from it below borrows from an object that
    // lives until main returns.
    velkmsg::Decoded got = velkmsg::decode(std::string_view("a=1&bb=22\r\n"));
    for (velkmsg::Field f : got.message().fields()) {
        n += static_cast<int>(f.name.size());
    }
    std::optional<std::string_view> v = got.value().find("a");
    std::optional<std::span<const std::byte>> b = got->body();
    velkmsg::FieldRange fields = got->fields();
    const char *raw = velkMsgGetFieldValue(got->get(), "a");
    // On a temporary result, value() and * move the message out as an owned Message, so these two
    // compile where borrowing calls do not.
    velkmsg::Message kept = velkmsg::decode("a=1").value();
    velkmsg::Message starred = *velkmsg::decode("a=1");
    velkmsg::FieldRange mine = msg.fields();
    velkmsg::Encoded wire = msg.encode();
    std::span<const std::byte> bytes = wire.bytes();
    std::string_view text = wire.as_string_view();
    // A std::string built from a temporary Encoded copies its bytes, so it may outlive the
    // encoding.
    std::string copied(msg.encode()); // owns its bytes
    std::string_view failure = got.text();
    // Looking at add's and decode's results is the legal form of the dropped_add and
    // dropped_decode cases.
    if (!msg.add("a", "1")) {
        return 1;
    }
    if (velkmsg::decode("a=1")) {
        ++n;
    }
    // Every value feeds n, which is printed, so none of them is left unused.
    n += static_cast<int>(v.has_value() + b.has_value() + fields.size() + (raw != nullptr) + bool(kept) +
                          bool(starred) + mine.size() + bytes.size() + text.size() + copied.size() +
                          failure.size());
#elif defined(VELKMSG_TRY_range_for_over_temporary)
    // The range borrows from a Decoded that dies before the loop body runs; fields() has no form
    // on a temporary Message.
    for (velkmsg::Field f : velkmsg::decode(std::string_view("a=1&bb=22\r\n")).message().fields()) {
        n += static_cast<int>(f.name.size());
    }
#elif defined(VELKMSG_TRY_find_on_temporary)
    auto v = velkmsg::decode(std::string_view("a=1&bb=22\r\n")).message().find("a");
    n += static_cast<int>(v.has_value());
#elif defined(VELKMSG_TRY_body_of_temporary)
    auto b = velkmsg::decode(std::string_view("a=1\r\nB")).value().body();
    n += static_cast<int>(b.has_value());
#elif defined(VELKMSG_TRY_arrow_on_temporary)
    velkmsg::FieldRange fields = velkmsg::decode(std::string_view("a=1\r\n"))->fields();
    n += static_cast<int>(fields.size());
#elif defined(VELKMSG_TRY_handle_of_temporary)
    const char *raw = velkMsgGetFieldValue(velkmsg::decode("a=1").value().get(), "a");
    n += raw != nullptr;
#elif defined(VELKMSG_TRY_fields_of_moved_message)
    // The message still exists, but moving it makes it an rvalue, and fields() is refused on any
    // rvalue Message.
    velkmsg::FieldRange fields = std::move(msg).fields();
    n += static_cast<int>(fields.size());
#elif defined(VELKMSG_TRY_bytes_of_temporary)
    // bytes() would point into an Encoded destroyed at the end of the statement.
    std::span<const std::byte> bytes = msg.encode().bytes();
    n += static_cast<int>(bytes.size());
#elif defined(VELKMSG_TRY_string_view_of_temporary)
    std::string_view text = msg.encode().as_string_view();
    n += static_cast<int>(text.size());
#elif defined(VELKMSG_TRY_text_of_temporary)
    std::string_view failure = velkmsg::decode("=1").text();
    n += static_cast<int>(failure.size());
#elif defined(VELKMSG_TRY_dropped_add)
    // Only the discarded result is the fault here; the call itself would add the field.
    msg.add("a", "1");
#elif defined(VELKMSG_TRY_dropped_decode)
    velkmsg::decode("a=1");
#elif defined(VELKMSG_TRY_older_standard)
    // The include above is the case.
#else
#error "name a case: -DVELKMSG_TRY_<case>"
#endif
    std::printf("%d\n", n);
    return 0;
}
