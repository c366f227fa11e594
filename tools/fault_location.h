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

// The pair whose failure made `block` fail to decode with `code` and `text`,
// or nothing for a failure that lies in no pair (an empty block, memory
// running out). Found with the library alone, only after a failure, in time
// linear in the bytes up to that pair: the pairs are decoded in order, a
// group at a time and a failed group's pairs one by one, since a pair decodes
// alone as it does in the block; for a failed add, the decoded names are
// kept to find the first repeat, which is then decoded with the pair it
// repeats. A location is given only when the library, decoding there, gives
// the same code and text as for the whole block.
std::optional<FaultLocation> locateFault(std::string_view block, int32_t code, std::string_view text);

// The failure as the tool reports it: "FILE: pair N at byte OFFSET: TEXT",
// or "FILE: TEXT" for a failure that lies in no pair, with " (the input is
// empty)" added when it is.
std::string decodeFailureReport(std::string_view file, std::string_view block, int32_t code,
                                std::string_view text);

#endif
