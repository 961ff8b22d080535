// Foreign functions: the handlers that compiled code reaches through RTSForeignCall, the two
// tables, the per-worker words of a foreign call and the helper-thread pattern of blocking calls.
#pragma once
#include <cstdint>
#include "RTSLayout.h"
#include "ForeignLayout.h"
#include "loader/RTSLoader.h"
#include "RTSConsole.h"
#include "RTSRecords.h"
#include "grains/RTSEventNative.h"
#include "library/RTSLibrary.h"

extern "C" {

// Dispatch table (register-level side) and the name table of the profiler.
extern const void *const ForeignFunctionTable[FF_TABLE_SLOTS];
struct ForeignFunctionName {
    uint32_t number;
    const wchar_t *name;
};
extern const ForeignFunctionName ForeignFunctionNameTable[];
extern const uint32_t ForeignFunctionNameCount;

// The dispatcher: register-level, called by compiled code only.
void RTSForeignCall();

// Trace of the handlers: prints nothing while gFFTraceSwitch is 0.
extern volatile uint32_t gFFTraceSwitch;
extern volatile int32_t gFFTraceBusy;
void FFTrace(const wchar_t *format, ...);

// Names a thread for a debugger (thread id -1 = the calling thread).
void SetThreadName(uint32_t threadId, const char *name);

// Blocking calls: the handler copies its argument words into a context and starts a helper
// thread on it; the helper signals the caller's event when it is done.
struct FFHelperContext {
    uint32_t word[FF_CONTEXT_WORDS];
};
typedef unsigned long(__stdcall *FFHelperThreadFunction)(void *context);
void FFStartBlockingCall(FFHelperThreadFunction helper, void *event, const uint32_t *words,
                         uint32_t count);
// The word to signal for value: itself, unless it is the event's marker (a signal of the
// marker wakes the waiting grains but leaves the event unsignalled for every later wait).
uint32_t FFSignalWord(const void *event, uint32_t value);
FFHelperContext *FFHelperThreadBegin(void *context, const char *name);
void FFHelperThreadEnd(FFHelperContext *context, void *event, const uint32_t *payload,
                       uint32_t count);

// Console output of the handlers, under the workers' console lock.
void WriteConsoleChars(int32_t count, const wchar_t *chars);
int32_t FormatConsoleInteger(int32_t value, wchar_t (&area)[20]);

// The handlers.
void ff_Dummy(const uint32_t *in, uint32_t *out);
void ff_PutConsoleString(const wchar_t *text);
void ff_PutConsoleInteger(const int32_t *value);
void ff_RandomNat(uint32_t *n);
void ff_IsNan(const uint64_t *value, uint32_t *result);
void ff_SetSystemDebug(const uint32_t *on);
void ff_LOWORD(uint32_t *word);
void ff_HIWORD(uint32_t *word);
void ff_GetCurrentTime(uint16_t *record);
void ff_GetCommandLine(wchar_t *buffer, int32_t *length);
void ff_SetExitStatus(const uint32_t *status);
void ff_GetObjectFileName(wchar_t *buffer, int32_t *length);
void ff_GetANSICodePage(uint32_t *codePage);
void ff_GetConsoleString(wchar_t *buffer, int32_t *length, void *event);
void ff_GetConsoleInteger(uint32_t *value, void *event);
void ff_GetConsoleFloat(double *value, void *event);
void ff_Sleep(const uint32_t *milliseconds, void *event);
void ff_SignalTest(void *testEvent, const uint32_t *number, void *completion);

// The program's argument string, and the console switches of the console foreign functions:
// unbuffered output, -!6 the stream-locking form of the wide put-character, -!10 the trace
// lines of the console-input helper threads.
extern const wchar_t *gProgramArguments;
extern int32_t gUnbufferedConsole, gConsoleLockingPutChar, gConsoleInputTrace;
}

static_assert(sizeof(FFHelperContext) == 4 * FF_CONTEXT_WORDS);

#ifdef __cplusplus
// gInSystemCode of the calling worker is 1 while a handler that enters the system runs
// (helper threads and other non-workers have no such word).
// A scope inside another (a handler's helper that enters the system itself) gives back the
// outer scope's value, so the word stays 1 until the handler returns.
struct SystemCodeScope {
    uint32_t worker = static_cast<uint32_t>(RTSC_CurrentWorkerNumber());
    int32_t outer = 0;
    SystemCodeScope() {
        if (worker < MAX_WORKERS) {
            outer = gInSystemCode[worker];
            gInSystemCode[worker] = 1;
        }
    }
    ~SystemCodeScope() {
        if (worker < MAX_WORKERS) gInSystemCode[worker] = outer;
    }
};
#endif
