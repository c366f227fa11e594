// Builds a message, encodes it, decodes the bytes and prints what came back.
#include <cstdio>
#include <string>

#include "velkmsg.hpp"

int main()
{
    velkmsg::Message msg;
    const std::string body = "BIN";
    if (!msg || !msg.add("a", "1 2") || !msg.add("b_c", "x&y") ||
        !msg.setBody(std::as_bytes(std::span(body)))) {
        std::fprintf(stderr, "could not build the message\n");
        return 1;
    }
    velkmsg::Encoded wire = msg.encode(); // owns the bytes; released by itemKill
    if (!wire) {
        std::fprintf(stderr, "could not encode the message\n");
        return 1;
    }
    std::printf("encoded %zu bytes\n", wire.bytes().size());

    velkmsg::Decoded got = velkmsg::decode(wire.bytes());
    if (!got) {
        std::fprintf(stderr, "could not decode (%d): %.*s\n", static_cast<int>(got.code()),
                     static_cast<int>(got.text().size()), got.text().data());
        return 1;
    }
    for (velkmsg::Field field : got.message().fields()) {
        std::printf("%.*s = \"%.*s\"\n", static_cast<int>(field.name.size()), field.name.data(),
                    static_cast<int>(field.value.size()), field.value.data());
    }
    std::printf("b_c is %s\n", std::string(got.message().find("b_c").value_or("absent")).c_str());
    std::printf("body: %zu bytes\n", got.message().body().value_or(std::span<const std::byte>()).size());
    return 0;
}
