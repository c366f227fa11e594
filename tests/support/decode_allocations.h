// SPDX-License-Identifier: MIT
// The failure a decode reports when its nth allocation fails, for tests that
// make each allocation fail in turn (a build with the allocation seam).
//
// A decode allocates the message first (VELKMSG_ERR_MEMORY), then for each
// pair in order the piece holding the field's name and value, when it needs
// a block for it (VELKMSG_ERR_NAME), then whatever adding the field takes
// (VELKMSG_ERR_ADD_FIELD with the field's name), and last the body
// (VELKMSG_ERR_MEMORY). The piece is made with room for the escaped name and
// value and gives back what their unescaping did not need; a pair whose
// escapes are bad makes it too, and fails with its own code (4 or 5) whether
// or not that allocation fails. How many allocations each step takes is measured, not
// assumed: the first j pairs of a header, decoded alone, take exactly the
// allocations that the whole decode takes for them, and the fields' pieces
// are made again, in order, through the library's own store to see which of
// them take a block. Links the library's objects.
#ifndef VELK_TESTS_DECODE_ALLOCATIONS_H
#define VELK_TESTS_DECODE_ALLOCATIONS_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode_failure.h"
#include "fault.h"
#include "heap_block.h"
#include "message.h"
#include "unescape.h"
#include "velkmsg.h"

class DecodeAllocations {
public:
    // `names`: the unescaped names of the pairs the decode reads and tries to
    // add, in order (a pair whose name repeats an earlier one included).
    // `badCode`: VELKMSG_ERR_NAME or VELKMSG_ERR_VALUE when the pair after
    // those has bad escapes, else 0.
    DecodeAllocations(std::string_view input, std::vector<std::string> names, int32_t badCode = 0)
        : input_(input), names_(std::move(names)), badCode_(badCode), attempts_(names_.size() + 1, 0),
          known_(names_.size() + 1, false)
    {
        const size_t headerEnd = std::min(input_.find("\r\n"), input_.size());
        FieldStore store;
        fieldStoreInit(store);
        std::vector<velkMsgField *> made;
        size_t start = 0;
        for (size_t j = 0; j < names_.size(); ++j) {
            const size_t end = std::min(input_.find('&', start), headerEnd);
            const size_t equals = input_.find('=', start);
            pairEnds_.push_back(end);
            heapFaultArm(0);
            velkMsgField *field = fieldMake(equals - start, end - equals - 1, &store, true);
            makingTakesBlock_.push_back(heapFaultAttempts() != 0);
            fieldFit(field, textLength(start, equals), textLength(equals + 1, end), store);
            made.push_back(field);
            start = end + 1;
        }
        for (velkMsgField *field : made) {
            fieldKill(field);
        }
        fieldStoreFree(store);
    }

    // The failure reported when allocation `n` (from 1) fails, if the decode
    // gets that far.
    DecodeFailure at(uint64_t n)
    {
        const size_t pair = pairAt(n);
        if (pair == 0 && badCode_ && n > attemptsFor(names_.size())) {
            return {badCode_, ""}; // the piece of the pair with bad escapes
        }
        if (pair == 0) {
            return {VELKMSG_ERR_MEMORY, ""}; // the message or the body
        }
        if (makingTakesBlock_[pair - 1] && n == attemptsFor(pair - 1) + 1) {
            return {VELKMSG_ERR_NAME, ""};
        }
        return {VELKMSG_ERR_ADD_FIELD, names_[pair - 1]};
    }

    // The pair (from 1) whose field allocation `n` is for; 0 for the message
    // and the body, which lie in no pair.
    size_t pairAt(uint64_t n)
    {
        if (n <= attemptsFor(0)) {
            return 0;
        }
        // The first pair whose allocations reach n.
        size_t low = 1;
        size_t high = names_.size() + 1;
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (attemptsFor(mid) >= n) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low > names_.size() ? 0 : low;
    }

private:
    // The length a field keeps of input_[from, to), a name or value the
    // decode reads: up to a "%00" or a zero byte.
    size_t textLength(size_t from, size_t to) const
    {
        size_t read = 0;
        size_t text = 0;
        const ptrdiff_t length =
            unescapedSize(reinterpret_cast<const unsigned char *>(input_.data()) + from, to - from, &read, &text);
        return length < 0 ? 0 : text;
    }

    // Allocations a decode of the first `pairs` pairs alone attempts.
    uint64_t attemptsFor(size_t pairs)
    {
        if (!known_[pairs]) {
            // No pair at all: a header end alone, which makes the message only.
            HeapBlock block(pairs ? input_.substr(0, pairEnds_[pairs - 1]) : std::string_view("\r\n"));
            int32_t code = -1;
            heapFaultArm(0);
            velkMsgKill(velkMsgDecode2(block.get(), &code));
            attempts_[pairs] = heapFaultAttempts();
            known_[pairs] = true;
        }
        return attempts_[pairs];
    }

    std::string input_;
    std::vector<std::string> names_;
    int32_t badCode_;
    std::vector<size_t> pairEnds_;
    std::vector<bool> makingTakesBlock_; // per pair: making its field allocates
    std::vector<uint64_t> attempts_;
    std::vector<bool> known_;
};

#endif
