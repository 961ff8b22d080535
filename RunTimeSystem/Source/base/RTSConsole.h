// Console output locking, the failure reports of the ordinary functions, and the ways the
// run-time system ends threads and the process.
//
// One critical section serialises every write to standard output.  Its ways in:
//   worker way            RTSC_MIRVALDOThread_ConsoleLockStream / ...UnlockStream
//   ordinary functions    RTSC_ConsoleLockStream / RTSC_ConsoleUnlockStream
//   clock tick (try only) RTSC_ClockTick_ConsoleTryLockStream[SuspendedThreadID], released
//                         with RTSC_ConsoleUnlockStream
//   disaster              RTSC_MIRVALDOThread_ConsoleLockStreamDisaster,
//                         RTSC_ClockTick_ConsoleLockStreamDisaster (one way, never released)
// Ownership is tracked by worker number (thread-local slot 59): workers 0..31, the start-up
// thread -2, the clock-tick thread -3.
#pragma once
#include <windows.h>
#include <cstdint>

extern "C" {
extern CRITICAL_SECTION gConsoleLock;
extern volatile int32_t gConsoleOwner;          // -1 when free
extern volatile uint8_t gConsoleLockedForRTSC;  // held through the ordinary-function way
extern volatile uint8_t gConsoleNeedsFlush;     // an ordinary function wrote since a worker did
extern volatile uint8_t gConsoleForced;         // the disaster lock took the console by force
extern volatile uint8_t gDisasterDeclared;      // set by the first disaster lock
extern volatile uint32_t gFatalStopCount;       // non-zero while a fatal stop runs
// Switches of the options -d, -E and -V: in debug mode a failure of a system call is reported
// and its caller goes on; with the final status RTSC_Exit prints the status it ends with;
// verbose, start-up and loading report what they do.
extern int32_t gDebugMode, gPrintFinalStatus, gVerbose;
// The process exit status: 17 until the program's main starts.
extern volatile uint32_t gExitStatus;

// Initialises gConsoleLock once; later calls do nothing.  Start-up calls it first thing, so
// that even its own self-check can take the disaster lock.
void RTSC_InitConsoleLock(void);

void RTSC_MIRVALDOThread_ConsoleLockStream(void);
void RTSC_MIRVALDOThread_ConsoleUnlockStream(void);
void RTSC_ConsoleLockStream(void);
void RTSC_ConsoleUnlockStream(void);
void RTSC_ConsoleLocked_printf(const char *format, ...);
void RTSC_ConsoleAtomic_printf(const char *format, ...);
int RTSC_ClockTick_ConsoleTryLockStream(void);
int RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(int32_t worker);
void RTSC_ConsoleTryAtomicRTS_printf(int32_t worker, const char *format, ...);
void RTSC_MIRVALDOThread_ConsoleLockStreamDisaster(void);
void RTSC_ClockTick_ConsoleLockStreamDisaster(void);

// Failure reports.
void RTSC_InternalFailureHeader(void);
void RTSC_WindowsApiFailure(const char *operation, const char *activity);
[[noreturn]] void RTSC_C_Disaster(const wchar_t *message);   // continues in RTSDisaster

// Plain output (callers hold the console as their context requires).  After the disaster
// lock took the console by force these write straight to the standard output handle: the
// C runtime's stream lock may be held by a thread that will never run again.
void RTSC_Print(const char *text);
void RTSC_PutString(const wchar_t *text);
void RTSC_PrintPrefix(void);
void RTSC_printf(const char *format, ...);
void RTSC_wprintf(const wchar_t *format, ...);
void RTSC_PutWideChar(uint32_t unit);   // U+2028 is written as a line end

// Reads one line of at most one character from standard input for an <ENTER> prompt;
// prints failText and reads again while the read fails.  Returns 0 at end of input.
int RTSC_ReadEnterLine(const char *failText);

// Ending threads and the process.
[[noreturn]] void RTSC_Exit(uint32_t status);
[[noreturn]] void RTSC_ExitThread(uint32_t code);
void RTSC_Sleep(uint32_t milliseconds);

// The worker number of the calling thread (thread-local slot 59).
int32_t RTSC_CurrentWorkerNumber(void);
}
