// SPDX-License-Identifier: MIT
// The input drives a sequence of operations on a message and on a plain model
// of it (ordered pairs with unique names, an optional body); after every step
// the two must agree. The final message must survive encoding and decoding.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "heap_block.h"
#include "msg_helpers.h"

namespace {

// Reads the input a piece at a time; zeros once it runs out.
struct Reader {
    const uint8_t *data;
    size_t size;

    bool done() const { return size == 0; }

    uint8_t byte()
    {
        if (size == 0) {
            return 0;
        }
        size--;
        return *data++;
    }

    std::string bytes(size_t most)
    {
        size_t n = std::min<size_t>(byte() % (most + 1), size);
        std::string out(reinterpret_cast<const char *>(data), n);
        data += n;
        size -= n;
        return out;
    }

    // Mostly names from a tiny alphabet, so that they collide; the empty name
    // among them. Cut at a zero as a C string is.
    std::string name()
    {
        uint8_t kind = byte();
        std::string out;
        if (kind & 0x80) {
            out = bytes(8);
        } else {
            for (int n = kind % 3; n > 0; --n) {
                out += static_cast<char>('a' + byte() % 3);
            }
        }
        return out.substr(0, out.find('\0'));
    }
};

struct Model {
    Fields fields;
    std::pair<bool, std::string> body{false, ""};

    Fields::iterator find(const std::string &name)
    {
        return std::find_if(fields.begin(), fields.end(), [&](const auto &f) { return f.first == name; });
    }
};

// One operation, with an allocation made to fail in about one step of four
// (when the build has the allocation seam): that one alone, or, as when memory
// stays exhausted, that one and every one after it. Returns whether it failed
// for want of memory, in which case the message must be as it was.
bool step(Reader &in, velkMsg *msg, Model &model)
{
    const uint8_t op = in.byte();
    const uint8_t how = (op & 0xC0) == 0xC0 ? in.byte() : 0;
    const uint64_t failAt = (op & 0xC0) == 0xC0 ? 1 + how % 4 : 0;
    const bool persistent = (how & 0x80) != 0;
    const auto failingAt = [persistent](uint64_t n, auto call) { return ::failingAt(n, call, persistent); };
    int32_t rc = 0;
    switch (op % 8) {
    case 0:
    case 1: {
        const std::string name = in.name();
        std::string value = in.bytes(40);
        value = value.substr(0, value.find('\0'));
        const bool present = model.find(name) != model.fields.end();
        if (failingAt(failAt, [&] { rc = velkMsgAddField(msg, name.c_str(), value.c_str()); }) && rc == -1) {
            return true;
        }
        FUZZ_CHECK(rc == (present ? -1 : 0));
        if (!present) {
            model.fields.emplace_back(name, value);
        }
        break;
    }
    case 2: {
        const std::string name = in.name();
        if (failingAt(failAt, [&] { rc = velkMsgAddField(msg, name.c_str(), nullptr); }) && rc == -1) {
            return true;
        }
        FUZZ_CHECK(rc == 0);
        auto at = model.find(name);
        if (at != model.fields.end()) {
            model.fields.erase(at);
        }
        break;
    }
    case 3:
        failingAt(failAt, [&] { rc = velkMsgAddField(msg, nullptr, "v"); });
        FUZZ_CHECK(rc == -1);
        failingAt(failAt, [&] { rc = velkMsgAddField(msg, nullptr, nullptr); });
        FUZZ_CHECK(rc == 0);
        break;
    case 4: {
        const int32_t index = static_cast<int32_t>(in.byte()) - 2;
        const char *name = "untouched";
        const char *value = "untouched";
        // Reading never fails for want of memory.
        failingAt(failAt, [&] { rc = velkMsgGetField(msg, index, &name, &value); });
        if (index >= 0 && static_cast<size_t>(index) < model.fields.size()) {
            FUZZ_CHECK(rc == 0);
            FUZZ_CHECK(name == model.fields[static_cast<size_t>(index)].first);
            FUZZ_CHECK(value == model.fields[static_cast<size_t>(index)].second);
        } else {
            FUZZ_CHECK(rc == -1);
            FUZZ_CHECK(std::string(name) == "untouched" && std::string(value) == "untouched");
        }
        break;
    }
    case 5: {
        const std::string name = in.name();
        const char *value = nullptr;
        failingAt(failAt, [&] { value = velkMsgGetFieldValue(msg, name.c_str()); });
        auto at = model.find(name);
        FUZZ_CHECK((value != nullptr) == (at != model.fields.end()));
        FUZZ_CHECK(!value || at->second == value);
        break;
    }
    case 6: {
        const std::string body = in.bytes(100);
        const HeapBlock block(body);
        item it = *block.get();
        const bool lying = in.byte() % 8 == 0; // a length with no bytes behind it
        if (lying) {
            it = item{static_cast<uint32_t>(body.size() + 1), nullptr};
        }
        if (failingAt(failAt, [&] { rc = velkMsgAddBinaryField(msg, &model, &it); }) && rc == -1) {
            return true;
        }
        if (model.body.first || lying) {
            FUZZ_CHECK(rc == -1);
        } else {
            FUZZ_CHECK(rc == 0);
            model.body = {true, body};
        }
        break;
    }
    default:
        if (failingAt(failAt, [&] { rc = velkMsgAddBinaryField(msg, nullptr, nullptr); }) && rc == -1) {
            return true;
        }
        FUZZ_CHECK(rc == 0);
        model.body = {false, ""};
        break;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    MsgPtr msg(velkMsgNew());
    FUZZ_CHECK(msg != nullptr);
    Model model;
    while (!in.done()) {
        const int64_t live = liveBlocks();
        if (step(in, msg.get(), model)) {
            FUZZ_CHECK(liveBlocks() == live);
        }
        FUZZ_CHECK(fieldsOf(msg.get()) == model.fields);
        FUZZ_CHECK(bodyOf(msg.get()) == model.body);
    }

    ItemPtr wire(velkMsgEncode(msg.get()));
    FUZZ_CHECK(wire != nullptr);
    int32_t code = -1;
    MsgPtr back(velkMsgDecode2(wire.get(), &code));
    // A field with an empty name is written, but no reader takes it back.
    if (model.find("") != model.fields.end()) {
        FUZZ_CHECK(back == nullptr && code == 7);
        return 0;
    }
    FUZZ_CHECK(back != nullptr && code == 0);
    FUZZ_CHECK(fieldsOf(back.get()) == model.fields);
    // A body of zero bytes travels as no body.
    const bool bodyBack = model.body.first && !model.body.second.empty();
    FUZZ_CHECK(bodyOf(back.get()) == std::make_pair(bodyBack, bodyBack ? model.body.second : std::string()));
    return 0;
}
