/*
 * Gives the scheduler, the clock tick and the start-up switches the values that hold until an
 * option or start-up code changes them. Time slicing begins switched off, and a plain -T turns it
 * on.
 */
#include "RTSGlobals.h"

extern "C" {
uint32_t gProcessorCount = 1;
uint32_t gVictimMask = 0;
int32_t gReadyQueueLength = -1;
uint32_t gReadyQueueWaitTime = 0;
uint32_t gSleepLimit = 1000;
uint32_t gSpinLimit = 0;
volatile int32_t gAwakeWorkers = 0;

uint32_t gTimeSliceInterval = 10;
int32_t gTimeSlicing = 0, gTimeSliceSaveFPU = 1, gTimeSlicePrintPC = 0, gThreadStorageTrimming = 1;
int32_t gTimeSliceNoSwitch = 0, gTimeSliceSetContextOnly = 0, gTimeSliceTrace = 0;
int32_t gClockTickHold = 1, gClockTickStop = 0;
volatile int32_t gClockTickFinished = 0;

int32_t gBreakBeforeMain = 0;
uint32_t gPriorityClass = 0;
int32_t gStackTraceProfiling = 0;
int32_t gPinWorkers = 0;
int32_t gPauseBeforeMain = 0, gPromptBeforeMain = 0, gPromptBeforeExit = 0;
// An inverted switch: it starts at 1, and internal switch 7 clears it to ask for the checks.
int32_t gSkipCanaryChecks = 1;

uint32_t gClockMHz = 1000;
double gClockMHzDouble = 1000.0;
uint32_t gTicksToMicroseconds = 0, gTicksToNanoseconds = 0;
double gSpinIterationNanoseconds = 0;
uint64_t gRunStartTime = 0, gRunEndTime = 0;

uint32_t gMinimumTimestampTicks = 0;
uint8_t gReservedTlsIndex[kTlsIndexFlags];
}
