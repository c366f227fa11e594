// SPDX-License-Identifier: MIT
// Where a message keeps its short fields: its own block, then for a decode
// chunks it owns. Fields that come and go must not make a message hold more
// and more memory, and a failed add or the last stored field going gives the
// space back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "fault.h"
#include "heap_block.h"
#include "message.h"
#include "msg_helpers.h"

namespace {

std::string manyPairs(int count)
{
    std::string wire;
    for (int i = 0; i < count; ++i) {
        wire += (i ? "&k" : "k") + std::to_string(i) + "=v" + std::to_string(i);
    }
    return wire + "\r\n";
}

TEST(FieldStore, FieldsThatComeAndGoKeepTheMessageBounded)
{
    // Built by adds and decoded: each keeps a few fields while 20,000 others
    // are added and removed one after the other.
    HeapBlock wire(manyPairs(300));
    int32_t code = -1;
    MsgPtr decoded(velkMsgDecode2(wire.get(), &code));
    ASSERT_NE(decoded, nullptr);
    MsgPtr built(velkMsgNew());
    ASSERT_EQ(velkMsgAddField(built.get(), "kept", "1"), 0);
    for (velkMsg *msg : {built.get(), decoded.get()}) {
        SCOPED_TRACE(msg == built.get() ? "built" : "decoded");
        int64_t bytes = 0;
        for (int i = 0; i < 20000; ++i) {
            const std::string name = "t" + std::to_string(i);
            ASSERT_EQ(velkMsgAddField(msg, name.c_str(), "value"), 0);
            ASSERT_STREQ(velkMsgGetFieldValue(msg, name.c_str()), "value");
            ASSERT_EQ(velkMsgAddField(msg, name.c_str(), nullptr), 0);
            // Past the first few hundred, adds take heap blocks: the removed
            // fields' bytes in the store outweigh the kept ones.
            if (i == 2000) {
                bytes = heapFaultLiveBytes();
            }
        }
        EXPECT_EQ(heapFaultLiveBytes(), bytes);
    }
}

TEST(FieldStore, ValuesSetAgainAndAgainKeepTheMessageBounded)
{
    // Each set makes the field anew and gives the old one's space back, as a
    // remove and an add would: the store stops growing, and holds at most
    // twice its live fields' bytes and a chunk.
    HeapBlock wire(manyPairs(300));
    int32_t code = -1;
    MsgPtr decoded(velkMsgDecode2(wire.get(), &code));
    ASSERT_NE(decoded, nullptr);
    MsgPtr built(velkMsgNew());
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(velkMsgAddField(built.get(), ("k" + std::to_string(i)).c_str(), "v"), 0);
    }
    for (velkMsg *msg : {built.get(), decoded.get()}) {
        SCOPED_TRACE(msg == built.get() ? "built" : "decoded");
        // Names repeat every 30 sets and values every 50: past the first
        // few thousand sets the message takes no more memory.
        int64_t most = 0;
        size_t mostLive = msg->store.live;
        for (int i = 0; i < 20000; ++i) {
            const std::string name = "k" + std::to_string(i % 30);
            const std::string value(static_cast<size_t>(i % 50), 'x');
            ASSERT_EQ(velkMsgSetField(msg, name.c_str(), value.c_str()), 0);
            ASSERT_EQ(velkMsgGetFieldValue(msg, name.c_str()), value);
            mostLive = std::max(mostLive, msg->store.live);
            ASSERT_LE(msg->store.held, 2 * mostLive + 1024);
            if (i < 3000) {
                most = std::max(most, heapFaultLiveBytes());
            } else {
                ASSERT_LE(heapFaultLiveBytes(), most) << "set " << i;
            }
        }
    }
}

TEST(FieldStore, ADecodedMessageGivesItsChunksBackWithItsLastStoredField)
{
    HeapBlock wire(manyPairs(300));
    int32_t code = -1;
    MsgPtr msg(velkMsgDecode2(wire.get(), &code));
    ASSERT_NE(msg, nullptr);
    ASSERT_NE(msg.get()->store.chunks, nullptr);
    for (int i = 0; i < 299; ++i) {
        ASSERT_EQ(velkMsgAddField(msg.get(), ("k" + std::to_string(i)).c_str(), nullptr), 0);
    }
    EXPECT_NE(msg.get()->store.chunks, nullptr) << "one stored field is left";
    const int64_t bytes = heapFaultLiveBytes();
    ASSERT_EQ(velkMsgAddField(msg.get(), "k299", nullptr), 0);
    EXPECT_EQ(msg.get()->store.chunks, nullptr);
    EXPECT_LT(heapFaultLiveBytes(), bytes - 300 * 24);
    // The message's own area serves again.
    ASSERT_EQ(velkMsgAddField(msg.get(), "again", "1"), 0);
    EXPECT_EQ(msg.get()->store.held, msg.get()->store.live);
    EXPECT_GT(msg.get()->store.live, 0u);
    EXPECT_STREQ(velkMsgGetFieldValue(msg.get(), "again"), "1");
}

TEST(FieldStore, EscapedFieldsTakeTheRoomOfWhatTheyStandFor)
{
    // A decode gives each field room for its escaped name and value, then
    // gives back what unescaping did not need: the store holds what the
    // fields stand for, as a message built by adds of the same fields does.
    // Names and values all escapes ("%6B%31" is "k1"), or cut short by "%00";
    // short enough that even escaped they go into the store.
    std::string wire;
    Fields fields;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "k" + std::to_string(i);
        const std::string value = std::string(static_cast<size_t>(i % 20), 'v');
        std::string escapedName;
        std::string escapedValue;
        for (char c : name) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            escapedName += hex;
        }
        for (size_t j = 0; j < value.size(); ++j) {
            escapedValue += i % 2 ? "%76" : "v";
        }
        wire += (i ? "&" : "") + escapedName + "=" + escapedValue + (i % 3 ? "" : "%00%41%42%43");
        fields.emplace_back(name, value);
    }
    wire += "\r\n";
    HeapBlock in(wire);
    int32_t code = -1;
    MsgPtr decoded(velkMsgDecode2(in.get(), &code));
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(fieldsOf(decoded.get()), fields);
    size_t needed = 0;
    for (const auto &[name, value] : fields) {
        needed += fieldStorePiece(sizeof(velkMsgField) + 1 + name.size() + value.size() + 2);
    }
    EXPECT_EQ(decoded.get()->store.held, needed);
    EXPECT_EQ(decoded.get()->store.live, needed);
}

TEST(FieldStore, AFailedAddGivesItsSpaceBack)
{
    // Seven fields fill the list's own nodes: the eighth add needs a block
    // for its node, which fails after its copy went into the message's area.
    MsgPtr msg(velkMsgNew());
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(velkMsgAddField(msg.get(), ("f" + std::to_string(i)).c_str(), "v"), 0);
    }
    const char *free = msg.get()->store.free;
    const size_t live = msg.get()->store.live;
    const size_t held = msg.get()->store.held;
    // Many times over: space counted as held by fields that never went in
    // would look like removed fields' and stop the store taking chunks.
    for (int i = 0; i < 100; ++i) {
        heapFaultArm(1);
        EXPECT_EQ(velkMsgAddField(msg.get(), "eighth", "v"), -1);
        ASSERT_TRUE(heapFaultInjected());
        heapFaultDisarm();
    }
    EXPECT_EQ(msg.get()->store.free, free);
    EXPECT_EQ(msg.get()->store.live, live);
    EXPECT_EQ(msg.get()->store.held, held);
    EXPECT_TRUE(fieldStoreTakesAdds(msg.get()->store));
    EXPECT_EQ(velkMsgAddField(msg.get(), "eighth", "v"), 0);
    EXPECT_STREQ(velkMsgGetFieldValue(msg.get(), "eighth"), "v");
}

} // namespace
