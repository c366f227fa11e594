// SPDX-License-Identifier: MIT
#include "fault_location.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "velkmsg.h"
#include "velkmsg.hpp"

namespace {

// How many pairs are decoded together while looking for the faulty one: few
// enough that decoding a failed group's pairs one by one costs little, many
// enough that the cost of each decode call vanishes.
constexpr size_t pairsPerGroup = 256;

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

// Decodes `bytes` from a heap block of exactly their size, so that nothing
// past them is there to be read.
velkmsg::Decoded decodeAlone(std::string_view bytes)
{
    auto copy = std::make_unique_for_overwrite<char[]>(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    }
    return velkmsg::decode(std::string_view(copy.get(), bytes.size()));
}

struct Pair {
    size_t offset; // in the header
    size_t length; // up to its "&" or the header's end
};

// The header's pairs in order, a group at a time. A pair ends at an "&" or
// at the header's end; a closing "&" starts no pair.
class PairReader {
public:
    explicit PairReader(std::string_view header) noexcept : header_(header) {}

    // Up to `count` more pairs; none once the header is read.
    void next(std::vector<Pair> &pairs, size_t count)
    {
        pairs.clear();
        while (pairs.size() < count && at_ < header_.size()) {
            const void *amp = std::memchr(header_.data() + at_, '&', header_.size() - at_);
            size_t end = amp ? static_cast<size_t>(static_cast<const char *>(amp) - header_.data()) : header_.size();
            pairs.push_back(Pair{at_, end - at_});
            at_ = end + 1;
        }
    }

    // The bytes that decode `pairs` (consecutive) as they decode in the
    // header. An empty last pair keeps its "&", which then closes the text:
    // without it the pair would vanish.
    std::string_view text(const Pair &first, const Pair &last) const noexcept
    {
        size_t end = last.offset + last.length + (last.length == 0 ? 1 : 0);
        return header_.substr(first.offset, end - first.offset);
    }

private:
    std::string_view header_;
    size_t at_ = 0;
};

// The text the library gives a failed add, before the name.
constexpr std::string_view addFailure = "Could not add field ";

// locateFault; for a failed add, `repeat` (when given) is the only name that
// can repeat, and the others are not kept.
std::optional<FaultLocation> search(std::string_view block, int32_t code, std::string_view text,
                                    std::optional<std::string_view> repeat)
{
    PairReader reader(block.substr(0, headerEnd(block)));
    // The decoded names so far and the pair of each, for a failed add; no
    // other failure can come from a repeat, since the pairs before the faulty
    // one neither fail nor repeat a name.
    const bool repeats = code == VELKMSG_ERR_ADD_FIELD;
    std::unordered_map<std::string, Pair> names;
    std::vector<Pair> group;
    size_t pairsBefore = 0; // in the groups before this one

    // The location of a failure found at `pair`, if it is the block's.
    auto judged = [&](size_t index, const velkmsg::Decoded &found) -> std::optional<FaultLocation> {
        if (found.code() != code || found.text() != text) {
            return std::nullopt; // memory ran out somewhere: no answer worth giving
        }
        return FaultLocation{pairsBefore + index + 1, group[index].offset};
    };
    // Records a decoded name; a repeat is decoded with the pair it repeats,
    // so that the library itself says what that failure is.
    auto repeated = [&](size_t index, std::string_view name) -> std::optional<std::optional<FaultLocation>> {
        if (repeat && name != *repeat) {
            return std::nullopt;
        }
        auto [earlier, added] = names.try_emplace(std::string(name), group[index]);
        if (added) {
            return std::nullopt;
        }
        std::string both(reader.text(earlier->second, earlier->second));
        both += '&';
        both += reader.text(group[index], group[index]);
        return judged(index, decodeAlone(both));
    };

    for (reader.next(group, pairsPerGroup); !group.empty(); pairsBefore += group.size(), reader.next(group, pairsPerGroup)) {
        velkmsg::Decoded whole = decodeAlone(reader.text(group.front(), group.back()));
        if (whole) {
            if (whole->size() != group.size()) {
                return std::nullopt; // each pair makes one field, in order
            }
            size_t index = 0;
            for (velkmsg::Field field : whole->fields()) {
                if (!repeats) {
                    break;
                }
                if (auto found = repeated(index++, field.name)) {
                    return *found;
                }
            }
            continue;
        }
        if (whole.code() == VELKMSG_ERR_MEMORY) {
            return std::nullopt;
        }
        for (size_t index = 0; index < group.size(); index++) {
            velkmsg::Decoded alone = decodeAlone(reader.text(group[index], group[index]));
            if (!alone) {
                return judged(index, alone);
            }
            for (velkmsg::Field field : alone->fields()) {
                if (!repeats) {
                    break;
                }
                if (auto found = repeated(index, field.name)) {
                    return *found;
                }
            }
        }
        return std::nullopt; // the group failed, none of its pairs did: memory
    }
    return std::nullopt;
}

} // namespace

std::optional<FaultLocation> locateFault(std::string_view block, int32_t code, std::string_view text)
{
    if (code != VELKMSG_ERR_MISSING_EQUALS && code != VELKMSG_ERR_NAME && code != VELKMSG_ERR_VALUE &&
        code != VELKMSG_ERR_ADD_FIELD && code != VELKMSG_ERR_EMPTY_NAME) {
        return std::nullopt;
    }
    // A failed add names its field: looking for that name alone spares
    // keeping every name. Should the text not name it whole (it is cut at
    // 1,023 bytes), every name is kept.
    if (code == VELKMSG_ERR_ADD_FIELD && text.starts_with(addFailure)) {
        if (std::optional<FaultLocation> found = search(block, code, text, text.substr(addFailure.size()))) {
            return found;
        }
    }
    return search(block, code, text, std::nullopt);
}

std::string decodeFailureReport(std::string_view file, std::string_view block, int32_t code,
                                std::string_view text)
{
    std::string report(file);
    report += ": ";
    if (std::optional<FaultLocation> fault = locateFault(block, code, text)) {
        report += "pair " + std::to_string(fault->pair) + " at byte " + std::to_string(fault->offset) + ": ";
    }
    report += text;
    if (block.empty()) {
        report += " (the input is empty)";
    }
    return report;
}
