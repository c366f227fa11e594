// SPDX-License-Identifier: MIT
// Allocation-failure injection and block accounting, built only for tests.
#include "fault.h"
#include "heap.h"

#include <malloc.h>

namespace {

// Per thread, so that threads under test never share mutable state.
struct FaultState {
    uint64_t armedAt = 0; // attempt number that fails; 0: none
    bool persistent = false; // every attempt after armedAt fails too
    uint64_t attempts = 0;
    bool injected = false;
    int64_t liveBlocks = 0;
    int64_t liveBytes = 0;
    int64_t peakBytes = 0;
};

thread_local FaultState state;

// The bytes a block really occupies: the same figure on taking and giving.
int64_t sizeOf(void *block)
{
    return static_cast<int64_t>(malloc_usable_size(block));
}

} // namespace

extern "C" {

int heapFaultNext(void)
{
    state.attempts++;
    if (state.armedAt != 0 &&
        (state.attempts == state.armedAt || (state.persistent && state.attempts > state.armedAt))) {
        state.injected = true;
        return 1;
    }
    return 0;
}

void heapFaultTook(void *block)
{
    if (!block) {
        return;
    }
    state.liveBlocks++;
    state.liveBytes += sizeOf(block);
    if (state.liveBytes > state.peakBytes) {
        state.peakBytes = state.liveBytes;
    }
}

void heapFaultGiving(void *block)
{
    if (!block) {
        return;
    }
    state.liveBlocks--;
    state.liveBytes -= sizeOf(block);
}

void heapFaultArm(uint64_t n)
{
    state.armedAt = n;
    state.persistent = false;
    state.attempts = 0;
    state.injected = false;
}

void heapFaultArmFrom(uint64_t n)
{
    heapFaultArm(n);
    state.persistent = true;
}

void heapFaultDisarm(void)
{
    state.armedAt = 0;
}

int heapFaultInjected(void)
{
    return state.injected ? 1 : 0;
}

uint64_t heapFaultAttempts(void)
{
    return state.attempts;
}

int64_t heapFaultLiveBlocks(void)
{
    return state.liveBlocks;
}

int64_t heapFaultLiveBytes(void)
{
    return state.liveBytes;
}

int64_t heapFaultPeakBytes(void)
{
    return state.peakBytes;
}

void heapFaultResetPeak(void)
{
    state.peakBytes = state.liveBytes;
}

} // extern "C"
