// SPDX-License-Identifier: MIT
// velkMsgEncodePairs against the message encoder: any pairs, zero bytes,
// empty and repeated names among them, give the block that a message built
// of them encodes to, or the refusal of the first pair at fault; and when an
// allocation fails, the memory code and nothing kept.
//
// Input: a first byte whose low bit says whether the last piece is a body,
// then pieces cut at each 0xFF byte; a piece is a name, then after its first
// 0xFE byte a value.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "velkmsg.h"

namespace {

struct Expected {
    int32_t code;
    size_t pair;
};

// The first fault of the pairs by the rules of velkmsg.h, or code 0.
Expected firstFault(const std::vector<std::pair<std::string, std::string>> &fields)
{
    std::set<std::string> names;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto &[name, value] = fields[i];
        if (name.empty()) {
            return {VELKMSG_ERR_EMPTY_NAME, i + 1};
        }
        if (name.find('\0') != std::string::npos) {
            return {VELKMSG_ERR_NAME, i + 1};
        }
        if (value.find('\0') != std::string::npos) {
            return {VELKMSG_ERR_VALUE, i + 1};
        }
        if (!names.insert(name).second) {
            return {VELKMSG_ERR_ADD_FIELD, i + 1};
        }
    }
    return {VELKMSG_OK, 0};
}

// The block a message of these fields and body encodes to; the fields hold
// no zero byte.
std::string messageBlock(const std::vector<std::pair<std::string, std::string>> &fields,
                         const std::optional<std::string> &body)
{
    velkMsg *msg = velkMsgNew();
    FUZZ_CHECK(msg != nullptr);
    for (const auto &[name, value] : fields) {
        FUZZ_CHECK(velkMsgAddField(msg, name.c_str(), value.c_str()) == 0);
    }
    if (body) {
        const item b{static_cast<uint32_t>(body->size()),
                     reinterpret_cast<unsigned char *>(const_cast<char *>(body->data()))};
        FUZZ_CHECK(velkMsgAddBinaryField(msg, nullptr, &b) == 0);
    }
    item *wire = velkMsgEncode(msg);
    FUZZ_CHECK(wire != nullptr);
    std::string block(reinterpret_cast<const char *>(wire->data), wire->length);
    itemKill(wire);
    velkMsgKill(msg);
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool hasBody = (data[0] & 1) != 0;
    std::vector<std::string> pieces(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    std::optional<std::string> body;
    if (hasBody) {
        body = pieces.back();
        pieces.pop_back();
    }
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string &piece : pieces) {
        const size_t cut = piece.find('\xFE');
        fields.emplace_back(piece.substr(0, cut), cut == std::string::npos ? "" : piece.substr(cut + 1));
    }

    // Every text and the body in a block of exactly its bytes.
    std::vector<std::unique_ptr<char[]>> blocks;
    auto exact = [&blocks](const std::string &text) -> const char * {
        if (text.empty()) {
            return nullptr;
        }
        blocks.push_back(std::make_unique<char[]>(text.size()));
        memcpy(blocks.back().get(), text.data(), text.size());
        return blocks.back().get();
    };
    std::vector<velkMsgPair> pairs;
    for (const auto &[name, value] : fields) {
        pairs.push_back({exact(name), name.size(), exact(value), value.size()});
    }
    const item bodyItem{body ? static_cast<uint32_t>(body->size()) : 0u,
                        body ? reinterpret_cast<unsigned char *>(const_cast<char *>(exact(*body))) : nullptr};

    int32_t code = -1;
    size_t pair = 99;
    auto encode = [&] {
        return velkMsgEncodePairs(pairs.data(), pairs.size(), body ? &bodyItem : nullptr, &code, &pair);
    };
    const Expected expected = firstFault(fields);
    item *wire = encode();
    FUZZ_CHECK(code == expected.code && pair == expected.pair);
    FUZZ_CHECK((wire != nullptr) == (expected.code == VELKMSG_OK));
    if (wire) {
        FUZZ_CHECK(std::string(reinterpret_cast<const char *>(wire->data), wire->length) ==
                   messageBlock(fields, body));
        itemKill(wire);
    }

    // Each allocation failing in turn (under libFuzzer, one per input).
    const int64_t live = liveBlocks();
    const uint64_t attempts = allocationsOf([&] { itemKill(encode()); });
    auto failAt = [&](uint64_t n) {
        item *got = nullptr;
        if (failingAt(n, [&] { got = encode(); })) {
            FUZZ_CHECK(got == nullptr && code == VELKMSG_ERR_MEMORY && pair == 0);
        }
        itemKill(got);
        FUZZ_CHECK(liveBlocks() == live);
    };
#ifdef VELKMSG_FUZZING
    if (attempts > 0) {
        failAt(1 + std::hash<std::string>{}(std::string(reinterpret_cast<const char *>(data), size)) % attempts);
    }
#else
    for (uint64_t n = 1; n <= attempts; ++n) {
        failAt(n);
    }
#endif
    return 0;
}
