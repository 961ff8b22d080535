// The counters of the end-of-run performance report that every room adds to: the spin-lock
// records of the lock families that no other record file keeps, and the clock-tick, preemption
// and exception counters.  Every counter is a plain global, zero at start, added to without
// locks: the values are statistics only, and the report (kernel/RTSStatistics.h) reads them
// after every worker and the clock tick have ended.
#pragma once
#include <cstdint>
#include "RTSRecords.h"

extern "C" {
// Spin-lock records of the families kept here (the scheduler keeps "Idle Spin", "LocalQueue"
// and "StealSync"; the memory manager "ARAllocSharedQ", "TLAllocSharedQ" and "Pool").
extern SpinLockStatistics gMiscellaneousStatistics;   // "Miscellaneous"
extern SpinLockStatistics gNewFreeStatistics;         // "NewFree"
extern SpinLockStatistics gSemaphoreStatistics;       // "Semaphore"
extern SpinLockStatistics gEventsStatistics;          // "Events"
extern SpinLockStatistics gTeamSyncStatistics;        // "TeamSync"
extern SpinLockStatistics gGrabGranuleStatistics;     // "GrabGranule"
extern SpinLockStatistics gBtreeStatistics;           // "Btree"

// Clock tick: time-stamp ticks spent on its own work, on trimming the workers' free lists and
// on profiler samples.
extern uint64_t gClockTickWorkTicks;
extern uint64_t gThreadTrimTicks;
extern uint64_t gProfilerTicks;

// Preemption: every call, the calls that passed the queue test, those that passed the grain
// and program-counter tests as well, and the preemptions made.
extern uint32_t gPreemptCalls;
extern uint32_t gPreemptAttempts;
extern uint32_t gPreemptSafe;
extern uint32_t gPreemptions;

// Exceptions: raised by the raise routines, handed from a grain to its parent, team or
// waiters, calls of the abort core, entries of the workers' trap handler.
extern uint32_t gExceptionsRaised;
extern uint32_t gExceptionsToGrains;
extern uint32_t gAsyncAborts;
extern uint32_t gTrapsTaken;
}
