// What the other rooms read of the grains: the register-level entries whose addresses the code
// categories and the scheduler use, the stop and exception layouts, and the spawn stubs' return
// points that a backtrace ends at.
#pragma once
#include <cstdint>
#include "RTSExceptionLayout.h"
#include "grains/RTSStops.h"

extern "C" {
// Register-level routines (their addresses are used, they are not called as C functions).
void RTSForkOnlyStaticGranule(void);
void RTSPOSignalFollower(void);
void RTSParallelStaticGranuleDie(void);
void RTSEndOfReadyQueueMarkerFailure(void);

// The return points of the spawned-grain start stubs (0 = none); a backtrace ends there.
extern uint32_t gSpawnStubReturnPoints[4];

// The live-semaphore list of -Ds: the first tracking record, SEMTRACK_END when empty; the
// word is also its lock (0 = held).
extern volatile int32_t gLiveSemaphoreList;

// The traced exception of the unhandled-exception report, and the two abort objects.
extern FirstExceptionRecordLayout FirstExceptionRecord;
extern ExceptionObject RTSInternalAbortObject, RTSExternalAbortObject;

// Switches of the options: -Ds semaphore tracking, the stop on a handed-up exception.
extern int32_t gSemaphoreTracking, gStopOnHandedException;
}
