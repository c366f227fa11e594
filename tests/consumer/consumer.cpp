// SPDX-License-Identifier: MIT
// Round-trips a message through an installed velkmsg, from C++.
#include <cstdio>
#include <string_view>

#include <velkmsg.hpp>

int main()
{
    velkmsg::Message msg;
    if (!msg || !msg.add("from", "c++ consumer")) {
        return 1;
    }
    velkmsg::Encoded wire = msg.encode();
    velkmsg::Decoded back = velkmsg::decode(wire.bytes());
    std::string_view value = back ? back.message().find("from").value_or("") : back.text();
    bool ok = value == "c++ consumer";
    std::printf("c++: %.*s\n", static_cast<int>(value.size()), value.data());
    return ok ? 0 : 1;
}
