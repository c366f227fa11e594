// SPDX-License-Identifier: MIT
#include "fault_location.h"

#include <cstring>
#include <memory>

#include "message_codec.h"
#include "velkmsg.h"

namespace {

// The end of the header: the first CR followed by LF, or the block's end.
size_t headerEnd(std::string_view block) noexcept
{
    for (size_t at = 0; at + 1 < block.size(); at++) {
        const void *cr = std::memchr(block.data() + at, '\r', block.size() - 1 - at);
        if (!cr) {
            break;
        }
        at = static_cast<size_t>(static_cast<const char *>(cr) - block.data());
        if (block[at + 1] == '\n') {
            return at;
        }
    }
    return block.size();
}

// The offset of the `count`-th "&" of `header` (from 1), or npos.
size_t ampersand(std::string_view header, size_t count) noexcept
{
    size_t at = 0;
    for (;;) {
        const void *found = std::memchr(header.data() + at, '&', header.size() - at);
        if (!found) {
            return std::string_view::npos;
        }
        at = static_cast<size_t>(static_cast<const char *>(found) - header.data());
        if (--count == 0) {
            return at;
        }
        at++;
    }
}

// How decoding the first `length` bytes goes, from a heap block of exactly
// that size so that nothing past it is there to be read.
int32_t decodePrefixCode(std::string_view header, size_t length)
{
    auto copy = std::make_unique_for_overwrite<char[]>(length);
    std::memcpy(copy.get(), header.data(), length);
    return decodeBlock(std::string_view(copy.get(), length)).code;
}

} // namespace

std::optional<FaultLocation> locateFault(std::string_view block, int32_t code)
{
    if (code != VELKMSG_ERR_MISSING_EQUALS && code != VELKMSG_ERR_NAME && code != VELKMSG_ERR_VALUE &&
        code != VELKMSG_ERR_ADD_FIELD && code != VELKMSG_ERR_EMPTY_NAME) {
        return std::nullopt;
    }
    std::string_view header = block.substr(0, headerEnd(block));
    size_t ampersands = 0;
    for (size_t at = 0; (at = header.find('&', at)) != std::string_view::npos; at++) {
        ampersands++;
    }
    // A closing "&" starts no pair.
    size_t pairs = ampersands + (header.empty() || header.back() != '&' ? 1 : 0);

    // The first `good` pairs decode; the first `bad` do not.
    size_t good = 0;
    size_t bad = pairs;
    while (bad - good > 1) {
        size_t middle = good + (bad - good) / 2;
        size_t length = ampersand(header, middle);
        // When the last of those pairs is empty, the cut header would end in an
        // "&", which starts no pair: the empty pair fails, so the cut does too.
        bool lastPairEmpty = length == 0 || header[length - 1] == '&';
        int32_t got = lastPairEmpty ? code : decodePrefixCode(header, length);
        if (got == 0) {
            good = middle;
        } else if (got == code) {
            bad = middle;
        } else {
            return std::nullopt; // memory ran out on the way: no answer worth giving
        }
    }
    if (bad == 0) {
        return std::nullopt;
    }
    size_t offset = bad == 1 ? 0 : ampersand(header, bad - 1) + 1;
    return FaultLocation{bad, offset};
}

std::string decodeFailureReport(std::string_view file, std::string_view block, int32_t code,
                                std::string_view text)
{
    std::string report(file);
    report += ": ";
    if (std::optional<FaultLocation> fault = locateFault(block, code)) {
        report += "pair " + std::to_string(fault->pair) + " at byte " + std::to_string(fault->offset) + ": ";
    }
    return report += text;
}
