// SPDX-License-Identifier: MIT
// velkmsg through its exported functions, as a host uses it.
#include <cstring>

#include "subject.h"
#include "velkmsg.h"

namespace {

// Builds a message through the API. The body goes in as a binary field with no name, and only when
// there is one. The message is encoded and killed before the block is copied out; the encoded item
// is released with itemKill, and a null result gives length 0.
size_t encode(const Workload &w, std::string *out)
{
    velkMsg *msg = velkMsgNew();
    for (const auto &[name, value] : w.fields) {
        velkMsgAddField(msg, name.c_str(), value.c_str());
    }
    if (!w.body.empty()) {
        item body{static_cast<uint32_t>(w.body.size()),
                  reinterpret_cast<unsigned char *>(const_cast<char *>(w.body.data()))};
        velkMsgAddBinaryField(msg, nullptr, &body);
    }
    item *block = velkMsgEncode(msg);
    velkMsgKill(msg);
    size_t length = block ? block->length : 0;
    if (out && block) {
        out->assign(reinterpret_cast<const char *>(block->data), block->length);
    }
    itemKill(block);
    return length;
}

velkMsg *decodeBlock(const std::string &block)
{
    // Wraps the string's own bytes in an item that points at them, with no copy of its own. The
    // error code the decoder writes is discarded, so a null message is the only failure seen here.
    item in{static_cast<uint32_t>(block.size()),
            reinterpret_cast<unsigned char *>(const_cast<char *>(block.data()))};
    int32_t code = 0;
    return velkMsgDecode2(&in, &code);
}

size_t bodySum(const velkMsg *msg, Seen *seen)
{
    const item *body = velkMsgGetBinaryFieldValue(msg);
    if (!body) {
        return 0;
    }
    if (seen) {
        seen->body.assign(reinterpret_cast<const char *>(body->data), body->length);
    }
    // Adds the body's last byte to its length, so the body's bytes are read and not just its
    // length.
    return body->length + body->data[body->length - 1];
}

size_t decode(const Workload &, const std::string &block, Seen *seen)
{
    velkMsg *msg = decodeBlock(block);
    if (!msg) {
        return 0;
    }
    size_t sum = 0;
    const char *name = nullptr;
    const char *value = nullptr;
    // Walks fields by index until velkMsgGetField returns nonzero; the first byte of each name and
    // value goes into the sum.
    for (int32_t i = 0; velkMsgGetField(msg, i, &name, &value) == 0; ++i) {
        sum += static_cast<unsigned char>(name[0]) + static_cast<unsigned char>(value[0]);
        if (seen) {
            seen->fields.emplace_back(name, value);
        }
    }
    sum += bodySum(msg, seen);
    velkMsgKill(msg);
    return sum;
}

size_t lookup(const Workload &w, const std::string &block, std::vector<std::string> *values)
{
    velkMsg *msg = decodeBlock(block);
    if (!msg) {
        return 0;
    }
    size_t sum = bodySum(msg, nullptr);
    for (const auto &field : w.fields) {
        // A name not found records "<missing>", which the round-trip check reports as a wrong
        // value.
        const char *value = velkMsgGetFieldValue(msg, field.first.c_str());
        if (value) {
            sum += static_cast<unsigned char>(value[0]);
        }
        if (values) {
            values->push_back(value ? value : "<missing>");
        }
    }
    velkMsgKill(msg);
    return sum;
}

} // namespace

void addVelkmsg(std::vector<Subject> &subjects)
{
    // The pairs encoder (no message built) takes the fourth place here once the
    // library exports it; until then velkmsg has no "encode-pairs" row.
    subjects.push_back({"velkmsg", encode, decode, lookup, nullptr});
}
