// SPDX-License-Identifier: MIT
// Where in a block the decoder's first failure lies.
#ifndef VELK_TOOLS_FAULT_LOCATION_H
#define VELK_TOOLS_FAULT_LOCATION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FaultLocation {
    size_t pair;   // counted from 1
    size_t offset; // of the pair's first byte, counted from 0
};

// The pair whose failure made `block` fail to decode with `code`, or nothing
// for a failure that lies in no pair (an empty block, memory running out).
// Found with the library alone: the pairs before the faulty one decode, and
// a header cut before it at an "&" decodes too, so a bisection over the "&"
// boundaries finds it in O(n log n). Called only after a failure.
std::optional<FaultLocation> locateFault(std::string_view block, int32_t code);

// The failure as the tool reports it: "FILE: pair N at byte OFFSET: TEXT",
// or "FILE: TEXT" for a failure that lies in no pair.
std::string decodeFailureReport(std::string_view file, std::string_view block, int32_t code,
                                std::string_view text);

#endif
