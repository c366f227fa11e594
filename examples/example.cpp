// SPDX-License-Identifier: MIT
// Builds a message, encodes it, decodes the bytes and prints what came back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velkmsg.hpp"

int main()
{
    velkmsg::Message msg;
    if (!msg.add("a", "1 2") || !msg.add("b_c", "x&y") || !msg.setBody("BIN")) {
        std::fprintf(stderr, "could not build the message\n");
        return 1;
    }
    // Adding a name that is already there reports duplicate instead of replacing it; set then
    // changes the value of a to "3".
    if (msg.add("a", "again") == velkmsg::AddStatus::duplicate && msg.set("a", "3")) {
        std::printf("a set to 3; it keeps its place\n");
    }
    velkmsg::Encoded wire = msg.encode(); // owns the bytes
    if (!wire) {
        std::fprintf(stderr, "could not encode the message\n");
        return 1;
    }
    std::printf("encoded %zu bytes\n", wire.as_string_view().size());

    // Bytes decode from any container: std::string, std::vector<uint8_t>, std::span...
    const std::string sent(wire); // a copy of the bytes
    // The bytes go through a std::string into a vector of uint8_t to show decode taking either
    // container.
    const std::vector<std::uint8_t> received(sent.begin(), sent.end());
    velkmsg::Decoded got = velkmsg::decode(received);
    if (!got) {
        std::fprintf(stderr, "could not decode (%d): %.*s\n", static_cast<int>(got.code()),
                     static_cast<int>(got.text().size()), got.text().data());
        return 1;
    }
    // Moving out of got hands the decoded message over to back.
    velkmsg::Message back = std::move(got).value(); // the message is ours now
    // The comparison is with msg after the set, so it also checks that the value "3" survived the
    // round trip.
    std::printf("%zu fields, same as sent: %s\n", back.size(), back == msg ? "yes" : "no");
    for (velkmsg::Field field : back.fields()) {
        std::printf("%.*s = \"%.*s\"\n", static_cast<int>(field.name.size()), field.name.data(),
                    static_cast<int>(field.value.size()), field.value.data());
    }
    // The projection on Field::name finds the field named "b_c", and subtracting begin gives its
    // index, 1 here because it was added after a.
    auto bc = std::ranges::find(back.fields(), "b_c", &velkmsg::Field::name);
    std::printf("b_c is field %td\n", bc - back.fields().begin());
    // value_or with an empty span prints 0 when the message has no body.
    std::printf("body: %zu bytes\n", back.body().value_or(std::span<const std::byte>()).size());

    // The name a repeats, so the decode fails; the fuzz model gives code 6 for a repeated name.
    velkmsg::Decoded bad = velkmsg::decode("a=1&a=2");
    std::printf("a=1&a=2: code %d, %.*s\n", static_cast<int>(bad.code()),
                static_cast<int>(bad.text().size()), bad.text().data());
    return 0;
}
