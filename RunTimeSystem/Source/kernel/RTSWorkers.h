// Functions of the worker start and the scheduler, and the functions of other subsystems
// that they call.
#pragma once
#include <windows.h>

#include <cstdint>

#include "RTSRecords.h"
#include "RTSCritical.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemory.h"
#include "grains/RTSGrains.h"
#include "library/RTSLibrary.h"
#include "foreign/ForeignFunctions.h"
#include "debug/RTSDiagnostics.h"
#include "RTSConsole.h"
#include "RTSStartup.h"
#include "memory/RTSMemory.h"

extern "C" {
// Ordinary functions of the worker start.
void RTSC_StartWorkers(void);
void InitEndOfReadyQueueMarker(void);
void InitMainGrain(void);
void InitWorkerRecords(GrainRecord *mainGrain);
void InitWorkerNumbers(void);
void CreateWorker(uint32_t worker);
unsigned long __stdcall WorkerThreadEntry(void *workerNumberWord);
// Create and start every worker and wait for them: -1 when all ended through the scheduler,
// else the first worker seen to end otherwise (the others may still run).
int32_t RTSC_RunWorkerThreads(void);
int32_t RTSC_FirstAbnormalWorker(void);    // -1 when every worker ended through the scheduler
uint64_t RTSReadTimeStamp(void);
[[noreturn]] void RTSC_SchedulerAssertionFailed(const char *message);
void RTSC_BreakBeforeMain(void);

// Register-level routines (not callable as C functions; their addresses are used).
[[noreturn]] void RTSWorkerThreadStart(void);
void RTSGetReadyGranule(void);
void RTSYield(void);
void RTSCallMain(void);
void RTSMainGrainTermination(void);
void RTSstart(void);
void RTSend(void);
extern const uint32_t RTSFPUStandardMode;

// The clock tick.
void CreateClockTickHandler(void);
BOOL __stdcall ConsoleCtrlHandler(DWORD event);
// Set by a worker of a debuggee once the debugger has resumed it from its start.
extern volatile int32_t gDebuggeeWorkerReleased[32];
}
