// SPDX-License-Identifier: MIT
// Helpers shared by the tests: owning handles and a readable view of a message.
#ifndef VELK_TESTS_MSG_HELPERS_H
#define VELK_TESTS_MSG_HELPERS_H

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "velkmsg.hpp"

// The tests' short names for the owning types of velkmsg.hpp: each adopts a
// handle as unique_ptr does (`MsgPtr msg(velkMsgNew())`) and offers get(),
// release() and reset().
using MsgPtr = velkmsg::Message;
using ItemPtr = velkmsg::Encoded;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every field of `msg` in index order, read through velkMsgGetField.
inline Fields fieldsOf(const velkMsg *msg)
{
    Fields out;
    const char *name = nullptr;
    const char *value = nullptr;
    for (int32_t i = 0; velkMsgGetField(msg, i, &name, &value) == 0; ++i) {
        out.emplace_back(name, value);
    }
    return out;
}

// The body of `msg` as a string, and whether it has one.
inline std::pair<bool, std::string> bodyOf(const velkMsg *msg)
{
    const item *body = velkMsgGetBinaryFieldValue(msg);
    if (!body) {
        return {false, {}};
    }
    return {true, std::string(reinterpret_cast<const char *>(body->data), body->length)};
}

inline std::string bytesOf(const item *it)
{
    return it ? std::string(reinterpret_cast<const char *>(it->data), it->length) : std::string();
}

// An item that borrows the bytes of `s`; valid while `s` lives.
inline item itemOver(const std::string &s)
{
    return item{static_cast<uint32_t>(s.size()),
                reinterpret_cast<unsigned char *>(const_cast<char *>(s.data()))};
}

// Switches LC_CTYPE to a Latin-1 locale, where 0xE9 is a letter; false when
// none is installed. Callers switch back with setlocale(LC_CTYPE, "C").
inline bool useLatin1Locale()
{
    for (const char *name : {"fr_FR.ISO-8859-1", "de_DE.ISO-8859-1", "en_US.ISO-8859-1"}) {
        if (setlocale(LC_CTYPE, name)) {
            return true;
        }
    }
    return false;
}

#endif
