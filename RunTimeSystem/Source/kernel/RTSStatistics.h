// The end-of-run performance report of option -V over the counters of base/RTSCounters.h.
#pragma once
#include <cstdint>
#include <cstdio>
#include "RTSCounters.h"

extern "C" {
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
