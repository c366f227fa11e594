// SPDX-License-Identifier: MIT
// What the harnesses share: a check that stops the run, and a plain model of
// the text format to hold the library against.
#ifndef VELK_FUZZ_CHECK_H
#define VELK_FUZZ_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// A failed check is a crash to libFuzzer and a failure to the corpus replay.
#define FUZZ_CHECK(cond)                                                            \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

#ifdef VELKMSG_FAULT_INJECTION
#include "fault.h"
#endif

// Runs `call` with the `n`th allocation from now failing (0: none), and with
// `persistent` every one after it too, when the build has the allocation
// seam; whether an allocation was made to fail.
template <class Call>
bool failingAt(uint64_t n, Call call, bool persistent = false)
{
#ifdef VELKMSG_FAULT_INJECTION
    if (persistent) {
        heapFaultArmFrom(n);
    } else {
        heapFaultArm(n);
    }
    call();
    const bool injected = heapFaultInjected() != 0;
    heapFaultDisarm();
    return injected;
#else
    (void)n;
    (void)persistent;
    call();
    return false;
#endif
}

// Allocations `call` attempts; 0 without the seam.
template <class Call>
uint64_t allocationsOf(Call call)
{
    failingAt(0, call);
#ifdef VELKMSG_FAULT_INJECTION
    return heapFaultAttempts();
#else
    return 0;
#endif
}

// Blocks taken and not released; 0 without the seam.
inline int64_t liveBlocks()
{
#ifdef VELKMSG_FAULT_INJECTION
    return heapFaultLiveBlocks();
#else
    return 0;
#endif
}

namespace model {

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A name or value read from its escaped span: nothing for a bad escape. A raw
// zero ends the span; an escaped zero ends the text.
inline std::optional<std::string> unescape(std::string_view span)
{
    std::string out;
    for (size_t i = 0; i < span.size() && span[i] != '\0';) {
        if (span[i] != '%') {
            out += span[i++];
            continue;
        }
        if (span.size() - i < 3 || hexDigit(span[i + 1]) < 0 || hexDigit(span[i + 2]) < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hexDigit(span[i + 1]) * 16 + hexDigit(span[i + 2]));
        i += 3;
    }
    return out.substr(0, out.find('\0'));
}

// The escaped form in the default locale: letters, digits and "_" as they are.
inline std::string escape(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '_') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

} // namespace model

#endif
