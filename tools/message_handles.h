// Owning handles for the library's message and item, so every path releases them.
#ifndef VELK_TOOLS_MESSAGE_HANDLES_H
#define VELK_TOOLS_MESSAGE_HANDLES_H

#include <memory>
#include <string_view>

#include "velkmsg.h"

struct MessageRelease {
    void operator()(velkMsg *msg) const noexcept { velkMsgKill(msg); }
};
using MessagePtr = std::unique_ptr<velkMsg, MessageRelease>;

struct ItemRelease {
    void operator()(item *it) const noexcept { itemKill(it); }
};
using ItemPtr = std::unique_ptr<item, ItemRelease>;

// The bytes an item holds, borrowed from it.
inline std::string_view itemBytes(const item &it) noexcept
{
    return it.length ? std::string_view(reinterpret_cast<const char *>(it.data), it.length)
                     : std::string_view();
}

#endif
