// SPDX-License-Identifier: MIT
// Loads libvelkmsg.so.1 by name at run time, as a host's loader does, and uses
// it only through the addresses dlsym gives: the ten functions are found by
// their plain names and a message survives a round trip through them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "velkmsg.h"

namespace {

// The exported functions, each as (name, type).
#define VELKMSG_FUNCTIONS(X)                                                                       \
    X(velkMsgNew)                                                                                  \
    X(velkMsgKill)                                                                                 \
    X(velkMsgAddField)                                                                             \
    X(velkMsgGetField)                                                                             \
    X(velkMsgGetFieldValue)                                                                        \
    X(velkMsgAddBinaryField)                                                                       \
    X(velkMsgGetBinaryFieldValue)                                                                  \
    X(velkMsgEncode)                                                                               \
    X(velkMsgDecode)                                                                               \
    X(velkMsgDecode2)                                                                              \
    X(velkMsgGetFieldCount)                                                                        \
    X(velkMsgSetField)                                                                             \
    X(velkMsgDecodeWithReport)

// Every pointer starts null and takes the exact type of the header's declaration. Calls through it
// are therefore checked against velkmsg.h at compile time, while the address itself comes only
// from dlsym.
struct Library {
// Expands once per listed name into a field of that function's pointer type with the same name, so
// lib.velkMsgNew(...) reads like the direct call.
#define VELKMSG_POINTER(name) decltype(&::name) name = nullptr;
    VELKMSG_FUNCTIONS(VELKMSG_POINTER)
#undef VELKMSG_POINTER
    decltype(&::itemKill) itemKill = nullptr; // from the support library it depends on
};

// dlsym gives an object pointer; this is the POSIX way to turn it into a function's.
template <typename F> void resolve(void *handle, const char *name, F &out)
{
    // dlsym returns null for a name this handle does not export, and dlerror then gives the
    // reason. ASSERT_NE leaves only resolve, not the test, which is why the test checks
    // HasFatalFailure afterwards.
    void *address = dlsym(handle, name);
    ASSERT_NE(address, nullptr) << name << ": " << dlerror();
    // The memcpy copies the address's bit pattern, so it must fill `out` exactly. This fails the
    // build where function and object pointers differ in size.
    static_assert(sizeof out == sizeof address);
    std::memcpy(&out, &address, sizeof out);
}

// Returns "(none)" when velkMsgGetField reports nonzero, so a missing index fails as a readable
// mismatch instead of building a string from null pointers.
std::string fieldAt(const Library &lib, const velkMsg *msg, int32_t index)
{
    const char *name = nullptr;
    const char *value = nullptr;
    if (lib.velkMsgGetField(msg, index, &name, &value) != 0) {
        return "(none)";
    }
    return std::string(name) + "=" + value;
}

TEST(Dlopen, TheTenFunctionsResolveByNameAndRoundTrip)
{
    // RTLD_NOW binds every undefined symbol at load, so a missing dependency fails here.
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reachable only
    // through this handle.
    void *handle = dlopen("libvelkmsg.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Library lib;
// #name gives dlsym the identifier itself, so each function must be exported under exactly that
// plain name.
#define VELKMSG_RESOLVE(name) resolve(handle, #name, lib.name);
    VELKMSG_FUNCTIONS(VELKMSG_RESOLVE)
#undef VELKMSG_RESOLVE
    resolve(handle, "itemKill", lib.itemKill);
    // Failed resolves do not stop the expansion above, so this stops before any call through a
    // null pointer and still releases the handle.
    if (HasFatalFailure()) {
        dlclose(handle);
        return;
    }

    velkMsg *msg = lib.velkMsgNew();
    ASSERT_NE(msg, nullptr);
    // The cast only fits item's non-const data field over the three-byte literal; length 3 leaves
    // out the terminator.
    item body{3, reinterpret_cast<unsigned char *>(const_cast<char *>("BIN"))};
    EXPECT_EQ(lib.velkMsgAddField(msg, "a", "1 2"), 0);
    EXPECT_EQ(lib.velkMsgAddField(msg, "b_c", "x&y"), 0);
    EXPECT_EQ(lib.velkMsgAddBinaryField(msg, nullptr, &body), 0);
    EXPECT_EQ(lib.velkMsgGetBinaryFieldValue(msg)->length, 3u);
    // The message is killed before `wire` is read, so the encoded item must not depend on it.
    item *wire = lib.velkMsgEncode(msg);
    lib.velkMsgKill(msg);
    ASSERT_NE(wire, nullptr);
    // Space becomes %20 and & becomes %26, pairs are joined by &, the header ends in CR LF, and
    // the body follows unescaped.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(wire->data), wire->length),
              "a=1%202&b_c=x%26y\r\nBIN");

    // Receives the failure text, which the assertion below prints if decoding returns null.
    char text[64] = "";
    velkMsg *back = lib.velkMsgDecode(wire, text, sizeof text);
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(fieldAt(lib, back, 0), "a=1 2");
    EXPECT_EQ(fieldAt(lib, back, 1), "b_c=x&y");
    EXPECT_STREQ(lib.velkMsgGetFieldValue(back, "b_c"), "x&y");
    const item *got = lib.velkMsgGetBinaryFieldValue(back);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got->data), got->length), "BIN");
    lib.velkMsgKill(back);

    // Starting at -1 shows that velkMsgDecode2 wrote the code rather than leaving it.
    int32_t code = -1;
    item bad{2, reinterpret_cast<unsigned char *>(const_cast<char *>("=1"))};
    EXPECT_EQ(lib.velkMsgDecode2(&bad, &code), nullptr);
    EXPECT_EQ(code, VELKMSG_ERR_EMPTY_NAME);
    // Freed with the library's own itemKill and before dlclose, after which the resolved addresses
    // may no longer be mapped.
    lib.itemKill(wire);
    EXPECT_EQ(dlclose(handle), 0) << dlerror();
}

} // namespace
