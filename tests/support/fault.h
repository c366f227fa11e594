// SPDX-License-Identifier: MIT
/*
 * fault.h - allocation-failure injection and block accounting for tests.
 *
 * Present only in a VELKMSG_FAULT_INJECTION build, where fault.cpp is a
 * library of its own (velkmsg_fault) that velkmsg and the support stand-in
 * both link: the seam in common/heap.h calls its three hooks on every
 * allocation and release of either; tests call the functions below.
 *
 * All state is per thread: a thread arms failures and counts blocks for the
 * calls it makes itself, so tests on different threads do not disturb each
 * other. A block released on another thread than the one that took it is
 * counted on each side by the thread that saw it.
 */
#ifndef VELK_TESTS_FAULT_H
#define VELK_TESTS_FAULT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the `n`th allocation attempt from now fail (1: the next one), and
 * every attempt after it succeed again. 0 disarms. */
void heapFaultArm(uint64_t n);

/* Makes the `n`th allocation attempt from now fail and every attempt after
 * it fail too, as when memory stays exhausted, until heapFaultDisarm or the
 * next arming. 0 disarms. */
void heapFaultArmFrom(uint64_t n);

/* Stops injecting; what heapFaultInjected and heapFaultAttempts report is
 * kept until the next arming. */
void heapFaultDisarm(void);

/* Whether an armed failure has been injected since the last arming. */
int heapFaultInjected(void);

/* Allocation attempts since the last arming (or since the thread started),
 * the failed ones included. */
uint64_t heapFaultAttempts(void);

/* Blocks taken and not yet released, and their usable bytes. */
int64_t heapFaultLiveBlocks(void);
int64_t heapFaultLiveBytes(void);

/* The most live bytes seen since the last heapFaultResetPeak. */
int64_t heapFaultPeakBytes(void);
void heapFaultResetPeak(void);

#ifdef __cplusplus
}
#endif

#endif
