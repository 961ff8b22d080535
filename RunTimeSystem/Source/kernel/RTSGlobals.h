// Process globals of start-up: written before the workers start, read afterwards.
// C linkage, so that the register-level routines reach them as _name.
#pragma once
#include <cstdint>
#include "RTSLayout.h"

extern "C" {
// Scheduler parameters.
extern uint32_t gWorkerCount;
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
extern int32_t gBreakBeforeMain, gVerbose;
extern uint32_t gPriorityClass;
extern int32_t gMemoryTracking, gSemaphoreTracking, gStackTraceProfiling, gLargePages;
extern uint32_t gLoaderTraceMask, gLoaderEchoStart;
extern int32_t gLoaderTraceGiven, gLoaderEchoGiven;
extern int32_t gPinWorkers;
extern int32_t BacktraceCount;
extern int32_t gUnbufferedConsole;
extern int32_t gPauseBeforeMain, gPromptBeforeMain, gPromptBeforeExit, gPeriodicPoolDump;
extern int32_t gSkipCanaryChecks, gStopOnHandedException;
extern int32_t gDebuggeeMode;

// The object file and the program's argument string.
constexpr int kObjectFileNameUnits = 272;
extern wchar_t gObjectFileName[kObjectFileNameUnits];
extern const wchar_t *gProgramArguments;

// Clock.
extern uint32_t gClockMHz;
extern double gClockMHzDouble;
extern uint32_t gTicksToMicroseconds, gTicksToNanoseconds;
extern double gSpinIterationNanoseconds;
extern uint64_t gRunStartTime, gRunEndTime;

// The process exit status: 17 until the program's main starts.
extern volatile uint32_t gExitStatus;

// Console switches of the console foreign functions: -!6 toggles the stream-locking form of
// the wide put-character, -!10 the trace lines of the console-input helper threads.
extern int32_t gConsoleLockingPutChar;
extern int32_t gConsoleInputTrace;

// The smallest time-stamp difference of the busy-loop measurement.
extern uint32_t gMinimumTimestampTicks;

// One flag per TLS index that the TLS callback got from the system (indexes 30..63 stay
// reserved for the whole run and are used by their fixed numbers).
constexpr int kTlsIndexFlags = 64;
extern uint8_t gReservedTlsIndex[kTlsIndexFlags];

// The x87 environment of the start-up thread (28 bytes), bound in the routine table.
extern uint8_t RTSFPUStandardEnvironment[28];

// The profiling switch of the routine table: 1 under -Dp.
extern uint8_t RTSEnableProfileCodeFlag;
}
