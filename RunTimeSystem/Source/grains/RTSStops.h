// Fatal stops: what other subsystems reach by name.  Register-level code jumps to the stop
// entries of RTSStops.S; ordinary functions end through RTSC_C_Disaster (base/RTSConsole.h).
#pragma once
#include <windows.h>
#include <cstdint>
#include "RTSExceptionLayout.h"   // FirstExceptionRecordLayout

extern "C" {
extern volatile int32_t gFatalStopOwner;        // worker number of the first stopper, -1 before
extern volatile uint32_t gFatalStopLock;        // 0 = held; never released
extern volatile int32_t gTerminationFaultLock;  // 0 = held, -1 = free

// The trap handler ends every exception that it does not handle here; does not return.
[[noreturn]] void RTSForeignExceptionStop(EXCEPTION_RECORD *record, CONTEXT *context);

// The vectored handler that brings every processor fault of a worker to the trap handler,
// whatever the worker's stacks hold; installed once, unless the workers run without their
// trap handler.
LONG __stdcall RTSWorkerFaultHandler(EXCEPTION_POINTERS *pointers);

// Register-level entries for other subsystems' stops (jump to them):
//   RTSStringIndexError            ecx = the position or count, edx = the string's length, the
//                                  return address into compiled code on top of the stack
//   RTSTerminateApplicationError   after a stop's own header and message, on the native stack:
//                                  eax = PC, edx = the grain stack pointer to scan from, ebx, ebp
void RTSStringIndexError(void);
void RTSTerminateApplicationError(void);
}
