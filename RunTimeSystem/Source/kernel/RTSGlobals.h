// The kernel's own globals: scheduler parameters, time slicing, the start-up switches and the
// clock figures, written before the workers start, read afterwards.  The switches that another
// room reads are that room's, in its public header.  C linkage, so that the register-level
// routines reach them as _name.
#pragma once
#include <cstdint>
#include "RTSLayout.h"

extern "C" {
// Scheduler parameters (the worker count is the ground floor's, RTSRecords.h).
extern uint32_t gProcessorCount;
extern uint32_t gVictimMask;
extern int32_t gReadyQueueLength;
extern uint32_t gReadyQueueWaitTime;
extern uint32_t gSleepLimit;
extern uint32_t gSpinLimit;
extern volatile int32_t gAwakeWorkers;

// Time slicing and the clock tick.
extern uint32_t gTimeSliceInterval;
extern int32_t gTimeSlicing, gTimeSliceSaveFPU, gTimeSlicePrintPC, gThreadStorageTrimming;
extern int32_t gTimeSliceNoSwitch, gTimeSliceSetContextOnly, gTimeSliceTrace;
extern int32_t gClockTickHold, gClockTickStop;
extern volatile int32_t gClockTickFinished;

// Option flags.
extern int32_t gBreakBeforeMain;
extern uint32_t gPriorityClass;
extern int32_t gStackTraceProfiling;
extern int32_t gPinWorkers;
extern int32_t gPauseBeforeMain, gPromptBeforeMain, gPromptBeforeExit;
extern int32_t gSkipCanaryChecks;

// Clock.
extern uint32_t gClockMHz;
extern double gClockMHzDouble;
extern uint32_t gTicksToMicroseconds, gTicksToNanoseconds;
extern double gSpinIterationNanoseconds;
extern uint64_t gRunStartTime, gRunEndTime;

// The smallest time-stamp difference of the busy-loop measurement.
extern uint32_t gMinimumTimestampTicks;

// One flag per TLS index that the TLS callback got from the system (indexes 30..63 stay
// reserved for the whole run and are used by their fixed numbers).
constexpr int kTlsIndexFlags = 64;
extern uint8_t gReservedTlsIndex[kTlsIndexFlags];
}
