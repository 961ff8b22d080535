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
void RTSGrainDoomResume(void), RTSGrainDestroy(void), RTSGrainTryWait(void), RTSGranuleEventWaitSingle(void);
void RTSGrainInspect(void), RTSGrainException(void);
void RTSTeamInitialize(void), RTSTeamInspect(void), RTSTeamEventTryWait(void), RTSTeamLeave(void);
void RTSTeamDraft0(void), RTSTeamLeaveByException(void), RTSTeamRecruit(void), RTSTeamReset(void);
void RTSTeamDestroy(void), RTSTeamAbort(void), RTSTeamPropagate(void), RTSTeamEventWaitSingle(void);
void RTSTeamsEnd(void);
void RTSSemaphoreInitialize(void), RTSSemaphoreDestroy(void), RTSSemaphoreResources(void);
void RTSSemaphoreTryLock(void), RTSSemaphoreLock(void), RTSSemaphoreUnlock(void), RTSSemaphoreReset(void);
void RTSSemaphoresEnd(void);
// The team status table, data among the register-level code.
extern const uint32_t RTSMapInternalTeamStatusToSymbol[5], RTSMapInternalTeamStatusToSymbolEnd[];
// The ordinary function that recruits a running grain.
int RTSC_InterruptAndRecruitGranule(struct GrainRecord *g, int w, struct TeamRecord *m, struct GrainRecord *current);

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
