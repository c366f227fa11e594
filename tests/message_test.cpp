// SPDX-License-Identifier: MIT
// The message object seen through its exported functions.
#include <gtest/gtest.h>

#include <string>

#include "heap_block.h"
#include "msg_helpers.h"

namespace {

// Wraps velkMsgNew in a MsgPtr. EXPECT_NE only records a failure and carries on, so a null message
// is still returned and every later call in that test gets null.
MsgPtr newMsg()
{
    MsgPtr msg(velkMsgNew());
    EXPECT_NE(msg, nullptr);
    return msg;
}

TEST(Message, NewMessageIsEmpty)
{
    // A new message has no field at index 0, no field under any name, including the empty one, and
    // no body.
    MsgPtr msg = newMsg();
    const char *name = "untouched";
    const char *value = "untouched";
    // Index 0 is out of range on an empty message. The refused call must leave both output
    // pointers as they were, which the sentinel strings below check.
    EXPECT_EQ(velkMsgGetField(msg.get(), 0, &name, &value), -1);
    EXPECT_STREQ(name, "untouched");
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(velkMsgGetFieldValue(msg.get(), ""), nullptr);
    EXPECT_EQ(velkMsgGetFieldValue(msg.get(), "a"), nullptr);
    EXPECT_EQ(velkMsgGetBinaryFieldValue(msg.get()), nullptr);
}

// Each function is called with null in every pointer position and must return its failure value. A
// null name is only refused when it would add a field.
TEST(Message, NullArgumentsAreRefused)
{
    MsgPtr msg = newMsg();
    ASSERT_EQ(velkMsgAddField(msg.get(), "a", "1"), 0);
    const char *name = nullptr;
    const char *value = nullptr;
    // A body of one byte, built only to be passed with a null message. const_cast is needed
    // because item holds a non-const unsigned char pointer.
    item body{1, reinterpret_cast<unsigned char *>(const_cast<char *>("x"))};

    // No result to check: killing null must simply return.
    velkMsgKill(nullptr);
    EXPECT_EQ(velkMsgAddField(nullptr, "a", "1"), -1);
    EXPECT_EQ(velkMsgAddField(nullptr, "a", nullptr), -1);
    EXPECT_EQ(velkMsgGetField(nullptr, 0, &name, &value), -1);
    EXPECT_EQ(velkMsgGetField(msg.get(), 0, nullptr, &value), -1);
    EXPECT_EQ(velkMsgGetField(msg.get(), 0, &name, nullptr), -1);
    EXPECT_EQ(value, nullptr) << "a refused call touches neither place";
    EXPECT_EQ(velkMsgGetFieldValue(nullptr, "a"), nullptr);
    EXPECT_EQ(velkMsgGetFieldValue(msg.get(), nullptr), nullptr);
    EXPECT_EQ(velkMsgAddBinaryField(nullptr, nullptr, &body), -1);
    EXPECT_EQ(velkMsgAddBinaryField(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(velkMsgGetBinaryFieldValue(nullptr), nullptr);
    // A null name names no field: nothing to remove, nothing can be added.
    EXPECT_EQ(velkMsgAddField(msg.get(), nullptr, nullptr), 0);
    EXPECT_EQ(velkMsgAddField(msg.get(), nullptr, "v"), -1);
    // After all the refused calls, the one field added at the start is still the only field.
    EXPECT_EQ(fieldsOf(msg.get()), (Fields{{"a", "1"}}));
}

// One step of a scripted sequence of velkMsgAddField calls.
struct AddStep {
    const char *name;
    const char *value; // null removes
    // 0 when the field was added or the removal went through, including removing an absent name;
    // -1 when the add was refused.
    int32_t result;
};

// One named scenario. Its steps run in order on a fresh message, and after lists the fields
// expected in index order.
struct AddCase {
    const char *what;
    std::vector<AddStep> steps;
    Fields after;
};

TEST(Message, AddRefuseRemoveTable)
{
    // Removal is a null value, and it returns 0 even for an absent name. A repeated name is
    // refused even with an equal value. Names match on exact bytes. In "removed and re-added",
    // adding a, b and c and then removing a leaves b, c; re-adding a=9 appends it, giving b, c, a.
    const AddCase cases[] = {
        {"fields keep order of addition", {{"b", "2", 0}, {"a", "1", 0}, {"c", "3", 0}},
         {{"b", "2"}, {"a", "1"}, {"c", "3"}}},
        {"duplicate refused, first value kept", {{"a", "1", 0}, {"a", "2", -1}}, {{"a", "1"}}},
        {"duplicate with equal value refused too", {{"a", "1", 0}, {"a", "1", -1}}, {{"a", "1"}}},
        {"null value removes", {{"a", "1", 0}, {"b", "2", 0}, {"a", nullptr, 0}}, {{"b", "2"}}},
        {"null value for an absent name adds nothing", {{"a", "1", 0}, {"b", nullptr, 0}},
         {{"a", "1"}}},
        {"removed and re-added comes last",
         {{"a", "1", 0}, {"b", "2", 0}, {"c", "3", 0}, {"a", nullptr, 0}, {"a", "9", 0}},
         {{"b", "2"}, {"c", "3"}, {"a", "9"}}},
        {"remove twice", {{"a", "1", 0}, {"a", nullptr, 0}, {"a", nullptr, 0}}, {}},
        {"names are case-sensitive", {{"Name", "1", 0}, {"name", "2", 0}, {"NAME", "3", 0}},
         {{"Name", "1"}, {"name", "2"}, {"NAME", "3"}}},
        {"empty name and empty value are ordinary", {{"", "", 0}, {"e", "", 0}, {"", "x", -1}},
         {{"", ""}, {"e", ""}}},
        {"a prefix is another name", {{"ab", "1", 0}, {"a", "2", 0}, {"abc", "3", 0}},
         {{"ab", "1"}, {"a", "2"}, {"abc", "3"}}},
        {"any non-zero bytes", {{"\x01\xff=&%", "\r\n\x7f", 0}}, {{"\x01\xff=&%", "\r\n\x7f"}}},
    };
    // Each case starts from a new message, so no case sees fields left over from another.
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.what);
        MsgPtr msg = newMsg();
        for (const AddStep &step : c.steps) {
            EXPECT_EQ(velkMsgAddField(msg.get(), step.name, step.value), step.result)
                << step.name << " = " << (step.value ? step.value : "(null)");
        }
        EXPECT_EQ(fieldsOf(msg.get()), c.after);
        // Lookup by name must agree with the enumeration for every expected field. got is a C
        // string, so EXPECT_EQ compares it with the std::string by content.
        for (const auto &[name, value] : c.after) {
            const char *got = velkMsgGetFieldValue(msg.get(), name.c_str());
            ASSERT_NE(got, nullptr) << name;
            EXPECT_EQ(got, value);
        }
    }
}

// One step of a scripted sequence of adds, sets and removes.
struct SetStep {
    // Only set calls velkMsgSetField. Add and remove both call velkMsgAddField and differ only in
    // remove carrying a null value.
    enum { add, set, remove } op;
    const char *name;
    const char *value;
    int32_t result;
};

struct SetCase {
    const char *what;
    std::vector<SetStep> steps;
    Fields after;
};

// A message of `count` fields "f0" = "v0" ...: from 24 fields on it has its
// name index, from 16 its positions array.
MsgPtr numbered(int count)
{
    MsgPtr msg = newMsg();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Names f0 up to f(count-1) are all distinct, so each add must return 0.
        EXPECT_EQ(velkMsgAddField(msg.get(), ("f" + n).c_str(), ("v" + n).c_str()), 0);
    }
    return msg;
}

TEST(Message, CountAndSetTable)
{
    // Local aliases let the table rows below read add, set and remove.
    constexpr auto add = SetStep::add;
    constexpr auto set = SetStep::set;
    constexpr auto remove = SetStep::remove;
    const std::string longValue(300, 'L'); // a heap block of its own, not the store
    // Set replaces a present field in place, keeping its index. It appends an absent name,
    // including one just removed. A later add of that name is refused because the set created the
    // field. Unlike add, set refuses a null value with -1 instead of removing.
    const SetCase cases[] = {
        {"set on an absent name appends", {{add, "a", "1", 0}, {set, "b", "2", 0}}, {{"a", "1"}, {"b", "2"}}},
        {"set on a present name keeps its index",
         {{add, "a", "1", 0}, {add, "b", "2", 0}, {add, "c", "3", 0}, {set, "b", "two", 0}},
         {{"a", "1"}, {"b", "two"}, {"c", "3"}}},
        {"a longer value, then a shorter one, then empty",
         {{add, "a", "1", 0}, {add, "b", "2", 0}, {set, "a", "a much longer value", 0}, {set, "a", "x", 0},
          {set, "b", "", 0}},
         {{"a", "x"}, {"b", ""}}},
        {"a value of its own block and back into the store",
         {{add, "a", "1", 0}, {add, "b", "2", 0}, {set, "a", longValue.c_str(), 0}, {set, "b", longValue.c_str(), 0},
          {set, "a", "short", 0}},
         {{"a", "short"}, {"b", longValue}}},
        {"set after removal appends",
         {{add, "a", "1", 0}, {add, "b", "2", 0}, {remove, "a", nullptr, 0}, {set, "a", "9", 0}},
         {{"b", "2"}, {"a", "9"}}},
        {"set to the same value", {{add, "a", "1", 0}, {set, "a", "1", 0}}, {{"a", "1"}}},
        {"the empty name", {{set, "", "1", 0}, {set, "", "2", 0}, {add, "", "3", -1}}, {{"", "2"}}},
        {"an add after a set is refused", {{set, "a", "1", 0}, {add, "a", "2", -1}}, {{"a", "1"}}},
        {"null name or value is refused, the message unchanged",
         {{add, "a", "1", 0}, {set, nullptr, "1", -1}, {set, "a", nullptr, -1}, {set, "b", nullptr, -1}},
         {{"a", "1"}}},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.what);
        MsgPtr msg = newMsg();
        for (const SetStep &step : c.steps) {
            // Remove steps go through velkMsgAddField with their null value.
            const int32_t result = step.op == SetStep::set ? velkMsgSetField(msg.get(), step.name, step.value)
                                                           : velkMsgAddField(msg.get(), step.name, step.value);
            EXPECT_EQ(result, step.result) << (step.name ? step.name : "(null)");
            // Checked after every step: the count must equal the number of enumerated fields, so
            // it follows each add, set and remove.
            EXPECT_EQ(velkMsgGetFieldCount(msg.get()), static_cast<int32_t>(fieldsOf(msg.get()).size()));
        }
        EXPECT_EQ(fieldsOf(msg.get()), c.after);
        for (const auto &[name, value] : c.after) {
            const char *got = velkMsgGetFieldValue(msg.get(), name.c_str());
            ASSERT_NE(got, nullptr) << name;
            EXPECT_EQ(got, value);
        }
    }
    EXPECT_EQ(velkMsgGetFieldCount(nullptr), -1);
    EXPECT_EQ(velkMsgSetField(nullptr, "a", "1"), -1);
}

// With the positions array and the name index: a set keeps the field's index
// and its place in the index, and the count follows adds and removes.
TEST(Message, SetInALargeMessage)
{
    // 15, 16, 23 and 24 sit on either side of the sizes named at numbered; 100 and 1000 are well
    // past both.
    for (int count : {15, 16, 23, 24, 100, 1000}) {
        SCOPED_TRACE(std::to_string(count) + " fields");
        MsgPtr msg = numbered(count);
        EXPECT_EQ(velkMsgGetFieldCount(msg.get()), count);
        // The field at index count/2. For count 15 this is "f7", for 1000 it is "f500".
        const std::string middle = "f" + std::to_string(count / 2);
        ASSERT_EQ(velkMsgSetField(msg.get(), middle.c_str(), "new"), 0);
        ASSERT_EQ(velkMsgSetField(msg.get(), "f0", std::string(200, 'w').c_str()), 0);
        // A set of a new name appends, so the count rises to count + 1.
        ASSERT_EQ(velkMsgSetField(msg.get(), "added", "a"), 0);
        EXPECT_EQ(velkMsgGetFieldCount(msg.get()), count + 1);
        Fields want;
        for (int i = 0; i < count; ++i) {
            want.emplace_back("f" + std::to_string(i), "v" + std::to_string(i));
        }
        // Field fN sits at index N, so want's index count/2 is the field named middle.
        want[static_cast<size_t>(count / 2)].second = "new";
        want[0].second = std::string(200, 'w');
        want.emplace_back("added", "a");
        EXPECT_EQ(fieldsOf(msg.get()), want);
        for (const auto &[name, value] : want) {
            ASSERT_STREQ(velkMsgGetFieldValue(msg.get(), name.c_str()), value.c_str()) << name;
        }
        // Removing the set field must also remove it from name lookup. The count returns to count:
        // one field was added, one removed.
        ASSERT_EQ(velkMsgAddField(msg.get(), middle.c_str(), nullptr), 0);
        EXPECT_EQ(velkMsgGetFieldValue(msg.get(), middle.c_str()), nullptr) << "the index lost the set field";
        EXPECT_EQ(velkMsgGetFieldCount(msg.get()), count);
    }
}

// The new value and name may be borrowed from the field they replace.
TEST(Message, SetFromTheMessagesOwnStrings)
{
    // 3 fields stay below both sizes named at numbered; 40 is past both.
    for (int count : {3, 40}) {
        MsgPtr msg = numbered(count);
        const char *name = nullptr;
        const char *value = nullptr;
        ASSERT_EQ(velkMsgGetField(msg.get(), 1, &name, &value), 0);
        // Name and value both point into the message's own strings for field 1, so the field is
        // set to its own current value.
        ASSERT_EQ(velkMsgSetField(msg.get(), name, value), 0);
        // The pointers are read again, so the next set uses strings taken from the message after
        // the first set.
        ASSERT_EQ(velkMsgGetField(msg.get(), 1, &name, &value), 0);
        // The value is borrowed from another field, f2. Field 1 must keep its name and index and
        // read v2.
        ASSERT_EQ(velkMsgSetField(msg.get(), name, velkMsgGetFieldValue(msg.get(), "f2")), 0);
        ASSERT_EQ(velkMsgGetField(msg.get(), 1, &name, &value), 0);
        EXPECT_STREQ(name, "f1");
        EXPECT_STREQ(value, "v2");
    }
}

TEST(Message, IndexBoundsAndRemovalShiftsLaterFields)
{
    MsgPtr msg = newMsg();
    for (const char *n : {"a", "b", "c", "d"}) {
        ASSERT_EQ(velkMsgAddField(msg.get(), n, n), 0);
    }
    const char *name = nullptr;
    const char *value = nullptr;
    // Negative indexes, the count itself and both int32 extremes are all out of range.
    EXPECT_EQ(velkMsgGetField(msg.get(), -1, &name, &value), -1);
    EXPECT_EQ(velkMsgGetField(msg.get(), 4, &name, &value), -1);
    EXPECT_EQ(velkMsgGetField(msg.get(), INT32_MAX, &name, &value), -1);
    EXPECT_EQ(velkMsgGetField(msg.get(), INT32_MIN, &name, &value), -1);
    ASSERT_EQ(velkMsgGetField(msg.get(), 3, &name, &value), 0);
    EXPECT_STREQ(name, "d");

    // Removing b moves c to index 1 and d to index 2, so index 3 is now past the end.
    ASSERT_EQ(velkMsgAddField(msg.get(), "b", nullptr), 0);
    ASSERT_EQ(velkMsgGetField(msg.get(), 1, &name, &value), 0);
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(velkMsgGetField(msg.get(), 3, &name, &value), -1);
    EXPECT_EQ(velkMsgGetFieldValue(msg.get(), "b"), nullptr);
}

TEST(Message, StringsAreCopiedAndBorrowedPointersStayValid)
{
    MsgPtr msg = newMsg();
    std::string name = "key";
    std::string value = "value";
    ASSERT_EQ(velkMsgAddField(msg.get(), name.c_str(), value.c_str()), 0);
    // The caller's strings change after the add. The stored copies must not.
    name[0] = 'X';
    value[0] = 'X';
    const char *held = velkMsgGetFieldValue(msg.get(), "key");
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held, "value");
    // Adding and removing other fields leaves a borrowed pointer valid.
    for (int i = 0; i < 100; ++i) {
        std::string other = "f" + std::to_string(i);
        ASSERT_EQ(velkMsgAddField(msg.get(), other.c_str(), "v"), 0);
        // Odd i is removed right after it is added, so 100 adds and 50 removals leave 50 new
        // fields.
        if (i % 2) {
            ASSERT_EQ(velkMsgAddField(msg.get(), other.c_str(), nullptr), 0);
        }
    }
    // The pointer taken before all those adds and removals must still read the same text.
    EXPECT_STREQ(held, "value");
}

TEST(Message, BodyTable)
{
    // Five bytes with a zero inside. The length argument keeps the string from stopping at the
    // zero.
    const std::string bytes("A\0\r\nB", 5);
    HeapBlock bodyBlock(bytes);
    item body = *bodyBlock.get();
    item empty{0, nullptr};
    HeapBlock otherBlock("second");
    item other = *otherBlock.get();
    // A length of 4 with null data.
    item claimsBytes{4, nullptr}; // a length with no data behind it

    MsgPtr msg = newMsg();
    // Removing an absent body succeeds, and still no body exists.
    EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, nullptr), 0) << "nothing to remove";
    EXPECT_EQ(velkMsgGetBinaryFieldValue(msg.get()), nullptr);

    // The claimed bytes with no data are refused, and nothing is stored.
    EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &claimsBytes), -1);
    EXPECT_EQ(velkMsgGetBinaryFieldValue(msg.get()), nullptr);

    // The first argument here is non-null, and the body is still added.
    ASSERT_EQ(velkMsgAddBinaryField(msg.get(), reinterpret_cast<void *>(0x1234), &body), 0);
    // Writing into the caller's bytes after the add must not change the stored body.
    body.data[0] = 'Z'; // the message holds its own copy
    EXPECT_EQ(bodyOf(msg.get()), std::make_pair(true, std::string("A\0\r\nB", 5)));
    // The message hands back an item of its own, not the caller's.
    EXPECT_NE(velkMsgGetBinaryFieldValue(msg.get()), &body);

    // A second body is refused while one exists, and the first is kept unchanged.
    EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &other), -1) << "a body exists";
    EXPECT_EQ(bodyOf(msg.get()), std::make_pair(true, std::string("A\0\r\nB", 5)));

    EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, nullptr), 0) << "removes the body";
    EXPECT_EQ(velkMsgGetBinaryFieldValue(msg.get()), nullptr);

    // A length of zero with null data is accepted, unlike claimsBytes.
    ASSERT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &empty), 0);
    const item *kept = velkMsgGetBinaryFieldValue(msg.get());
    ASSERT_NE(kept, nullptr) << "a zero-byte body is kept";
    EXPECT_EQ(kept->length, 0u);
    // A zero-byte body still counts as present, so another add is refused.
    EXPECT_EQ(velkMsgAddBinaryField(msg.get(), nullptr, &other), -1);
}

// Adds 2000 fields, then removes every even one. Each odd field nN must then sit at index N/2; for
// example, n7 sits at index 3.
TEST(Message, ManyFieldsAddFindRemove)
{
    MsgPtr msg = newMsg();
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        std::string n = "n" + std::to_string(i);
        ASSERT_EQ(velkMsgAddField(msg.get(), n.c_str(), std::to_string(i).c_str()), 0);
    }
    for (int i = 0; i < count; i += 2) {
        std::string n = "n" + std::to_string(i);
        ASSERT_EQ(velkMsgAddField(msg.get(), n.c_str(), nullptr), 0);
    }
    Fields fields = fieldsOf(msg.get());
    ASSERT_EQ(fields.size(), static_cast<size_t>(count / 2));
    for (int i = 1; i < count; i += 2) {
        std::string n = "n" + std::to_string(i);
        EXPECT_EQ(fields[static_cast<size_t>(i / 2)].first, n);
        const char *v = velkMsgGetFieldValue(msg.get(), n.c_str());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v, std::to_string(i));
        // Every even name was removed, so its lookup must fail.
        EXPECT_EQ(velkMsgGetFieldValue(msg.get(), ("n" + std::to_string(i - 1)).c_str()), nullptr);
    }
}

} // namespace
