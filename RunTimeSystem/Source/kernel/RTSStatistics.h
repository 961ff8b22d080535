// The end-of-run performance report of option -V, the spin-lock records of the lock families
// that no other record file keeps, and the counters that the clock tick and the exception
// routines add to.  Every counter here is a plain global, zero at start, added to without
// locks: the values are statistics only, and the report reads them after every worker and
// the clock tick have ended.
#pragma once
#include <cstdint>
#include <cstdio>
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

// Prints the report on standard output (start-up thread, after the workers have ended).
void PrintPerformanceStatistics(void);
// Prints one spin-lock record with its label.
void PrintSpinLockStatistics(const char *label, const SpinLockStatistics *record);
}

// Report order of the spin-lock records: "Idle Spin" first, the others under "  SpinLocks:".
constexpr int kSpinLockFamilies = 13;

// Everything the report prints, gathered in one place so that the text depends on nothing else.
struct RunStatistics {
  uint64_t runStartTime, runEndTime;   // time-stamp ticks
  double clockMHz;
  double spinIterationNanoseconds;
  bool haveProcessTimes;
  uint64_t kernelTime, userTime;       // 100-ns units
  uint64_t clockTickWorkTicks, profilerTicks, threadTrimTicks;
  bool haveMemoryInfo;
  uint32_t pageFaults;
  uint32_t peakPagefileUsage;          // bytes
  uint32_t poolReserved, poolAvailable, poolAllocated, sharedQueueBytes;
  uint32_t preemptAttempts, preemptSafe, preemptions, preemptCalls;
  uint32_t exceptionsRaised, exceptionsToGrains, asyncAborts, trapsTaken;
  uint32_t steals, stealAttempts, workRediscovered;
  uint32_t idleSleeps, idleSleepMilliseconds;
  SpinLockStatistics locks[kSpinLockFamilies];
};

extern "C" {
extern const char *const kSpinLockLabels[kSpinLockFamilies];

// Reads the globals, the process's times and memory figures and the general pool.
void RTSC_GatherRunStatistics(RunStatistics *s);
void RTSC_WriteRunStatistics(FILE *out, const RunStatistics *s);
void RTSC_WriteSpinLockStatistics(FILE *out, const char *label, const SpinLockStatistics *record,
                                  double spinIterationNanoseconds);

// The general pool's Reserved, free and Allocated bytes, and the bytes in the shared free lists.
void RTSC_GeneralPoolTotals(uint32_t *reserved, uint32_t *available, uint32_t *allocated);
uint32_t RTSC_SharedFreeListBytes(void);
}
