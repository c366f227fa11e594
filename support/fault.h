// SPDX-License-Identifier: MIT
/*
 * fault.h - allocation-failure injection and block accounting for tests.
 *
 * Present only in a VELKMSG_FAULT_INJECTION build, where libvelksupport
 * exports these functions. heap.h calls the first three on every allocation
 * and release of velkmsg and of the support stand-in; tests call the rest.
 *
 * All state is per thread: a thread arms failures and counts blocks for the
 * calls it makes itself, so tests on different threads do not disturb each
 * other. A block released on another thread than the one that took it is
 * counted on each side by the thread that saw it.
 */
#ifndef VELK_SUPPORT_FAULT_H
#define VELK_SUPPORT_FAULT_H

#include <stddef.h>
#include <stdint.h>

#include "velksupport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Called by heap.h -------------------------------------------------- */

/* 1 when the allocation about to be made must fail, else 0. Counts the
 * attempt either way. */
VELKSUPPORT_API int heapFaultNext(void);

/* A block has been taken from the heap (null: nothing happened). */
VELKSUPPORT_API void heapFaultTook(void *block);

/* A block is about to be released or resized (null: nothing happens). */
VELKSUPPORT_API void heapFaultGiving(void *block);

/* ---- Called by tests --------------------------------------------------- */

/* Makes the `n`th allocation attempt from now fail (1: the next one), and
 * every attempt after it succeed again. 0 disarms. */
VELKSUPPORT_API void heapFaultArm(uint64_t n);

/* Makes the `n`th allocation attempt from now fail and every attempt after
 * it fail too, as when memory stays exhausted, until heapFaultDisarm or the
 * next arming. 0 disarms. */
VELKSUPPORT_API void heapFaultArmFrom(uint64_t n);

/* Stops injecting; what heapFaultInjected and heapFaultAttempts report is
 * kept until the next arming. */
VELKSUPPORT_API void heapFaultDisarm(void);

/* Whether an armed failure has been injected since the last arming. */
VELKSUPPORT_API int heapFaultInjected(void);

/* Allocation attempts since the last arming (or since the thread started),
 * the failed ones included. */
VELKSUPPORT_API uint64_t heapFaultAttempts(void);

/* Blocks taken and not yet released, and their usable bytes. */
VELKSUPPORT_API int64_t heapFaultLiveBlocks(void);
VELKSUPPORT_API int64_t heapFaultLiveBytes(void);

/* The most live bytes seen since the last heapFaultResetPeak. */
VELKSUPPORT_API int64_t heapFaultPeakBytes(void);
VELKSUPPORT_API void heapFaultResetPeak(void);

#ifdef __cplusplus
}
#endif

#endif
