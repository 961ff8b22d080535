// The counters of RTSCounters.h.
#include "RTSCounters.h"

extern "C" {
// Static storage zeroes these records before any code runs, so they need no initialiser.
SpinLockStatistics gMiscellaneousStatistics;
SpinLockStatistics gNewFreeStatistics;
SpinLockStatistics gSemaphoreStatistics;
SpinLockStatistics gEventsStatistics;
SpinLockStatistics gTeamSyncStatistics;
SpinLockStatistics gGrabGranuleStatistics;
SpinLockStatistics gBtreeStatistics;

// At 3 GHz a 32-bit sum of time-stamp ticks would wrap after about 1.4 seconds, hence 64 bits.
uint64_t gClockTickWorkTicks = 0;
uint64_t gThreadTrimTicks = 0;
uint64_t gProfilerTicks = 0;

uint32_t gPreemptCalls = 0;
uint32_t gPreemptAttempts = 0;
uint32_t gPreemptSafe = 0;
uint32_t gPreemptions = 0;

// Two workers adding at once can lose a count.
uint32_t gExceptionsRaised = 0;
uint32_t gExceptionsToGrains = 0;
uint32_t gAsyncAborts = 0;
uint32_t gTrapsTaken = 0;
}
