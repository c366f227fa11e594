// SPDX-License-Identifier: MIT
// Input for the library in a heap block of exactly its size, so that a read
// past the end is a read past the allocation, which AddressSanitizer reports.
// (A std::string keeps a terminator behind its bytes and would hide it.)
#ifndef VELK_TESTS_HEAP_BLOCK_H
#define VELK_TESTS_HEAP_BLOCK_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "velksupport.h"

class HeapBlock {
public:
    explicit HeapBlock(std::string_view bytes)
        : bytes_(new unsigned char[bytes.size()]),
          item_{static_cast<uint32_t>(bytes.size()), bytes_.get()}
    {
        if (!bytes.empty()) {
            std::memcpy(bytes_.get(), bytes.data(), bytes.size());
        }
    }
    HeapBlock(const HeapBlock &) = delete;
    HeapBlock &operator=(const HeapBlock &) = delete;

    // The item over the block; valid while the block lives.
    const item *get() const { return &item_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    item item_;
};

#endif
