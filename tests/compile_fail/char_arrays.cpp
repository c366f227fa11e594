// SPDX-License-Identifier: MIT
// A char array filled at run time could be a string or received bytes, so
// velkmsg.hpp takes it as neither: each VELKMSG_TRY_ case must be refused
// with the diagnostic named beside it in CMakeLists.txt. VELKMSG_TRY_legitimate
// holds what to write instead, and literals, which must compile.
#include "velkmsg.hpp"

#include <cstdio>
#include <span>
#include <string_view>

int main(int argc, char **argv)
{
    char buf[16] = {};
    const std::size_t n = static_cast<std::size_t>(argc);
    velkmsg::Message msg;
    int got = 0;
#if defined(VELKMSG_TRY_legitimate)
    static constexpr char constant[] = "a=1\r\nB";
    got += velkmsg::decode("a=1\r\nB").code() + velkmsg::decode(constant).code();
    got += velkmsg::decode(std::span(buf, n)).code() + velkmsg::decode(std::string_view(buf)).code();
    got += velkmsg::decode(argv[0]).code() + velkmsg::decode(static_cast<const char *>(argv[0])).code();
    got += msg.setBody(std::span(buf, n)) ? 1 : 0;
    got += msg.add(buf, buf) ? 1 : 0; // names and values are text
#elif defined(VELKMSG_TRY_received_buffer)
    got += velkmsg::decode(buf).code();
#elif defined(VELKMSG_TRY_received_body)
    got += msg.setBody(buf);
#elif defined(VELKMSG_TRY_const_buffer)
    const char copy[4] = {argv[0][0], '=', '1', '\0'};
    got += velkmsg::decode(copy).code();
#else
#error "name a case: -DVELKMSG_TRY_<case>"
#endif
    (void)buf;
    (void)n;
    (void)argv;
    std::printf("%d\n", got);
    return 0;
}
