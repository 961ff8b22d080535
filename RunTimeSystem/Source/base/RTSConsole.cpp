// Console output locking, failure reports, and the ends of threads and of the process.
#include "RTSConsole.h"
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include "RTSCCode.h"
#include "RTSLayout.h"
#include "RTSRecords.h"

extern "C" {
CRITICAL_SECTION gConsoleLock;
volatile int32_t gConsoleOwner = -1;
volatile uint8_t gConsoleLockedForRTSC = 0;
volatile uint8_t gConsoleNeedsFlush = 0;
volatile uint8_t gConsoleForced = 0;
volatile uint8_t gDisasterDeclared = 0;
volatile uint32_t gFatalStopCount = 0;
int32_t gDebugMode = 0, gPrintFinalStatus = 0, gVerbose = 0;
volatile uint32_t gExitStatus = 17;
}

namespace {
constexpr int32_t kClockTickNumber = -3;
constexpr int kDisasterTries = 999;
volatile LONG gConsoleLockState = 0;   // 0 not yet, 1 being initialised, 2 ready

// After a forced takeover the C runtime's stream lock may belong to a thread that will never
// run again, so output goes to the handle directly, with the text-mode line ends.
RTSC_CODE void WriteRaw(const char *text, int length) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[2048];
  int used = 0;
  DWORD written;
  for (int i = 0; i < length; i++) {
    if (used > static_cast<int>(sizeof buffer) - 2) {
      WriteFile(out, buffer, used, &written, nullptr);
      used = 0;
    }
    if (text[i] == '\n') buffer[used++] = '\r';
    buffer[used++] = text[i];
  }
  if (used > 0) WriteFile(out, buffer, used, &written, nullptr);
}

RTSC_CODE void VPrint(const char *format, va_list args) {
  if (!gConsoleForced) {
    vprintf(format, args);
    return;
  }
  char text[2048];
  int n = vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
  WriteRaw(text, n);
}

RTSC_CODE void VWPrint(const wchar_t *format, va_list args) {
  if (!gConsoleForced) {
    vwprintf(format, args);
    return;
  }
  wchar_t wide[2048];
  int n = vsnwprintf(wide, sizeof wide / sizeof wide[0], format, args);
  if (n < 0) return;
  if (n >= static_cast<int>(sizeof wide / sizeof wide[0])) n = sizeof wide / sizeof wide[0] - 1;
  char text[2048];
  for (int i = 0; i < n; i++) text[i] = wide[i] < 0x100 ? static_cast<char>(wide[i]) : '?';
  WriteRaw(text, n);
}

RTSC_CODE void Print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

RTSC_CODE void EnsureConsoleLock() {
  if (gConsoleLockState != 2) RTSC_InitConsoleLock();
}
}  // namespace

extern "C" {

RTSC_CODE int32_t RTSC_CurrentWorkerNumber(void) {
  int32_t self;
  asm volatile("movl %%fs:%c1, %0" : "=r"(self) : "i"(TLS_SLOT_OFFSET(TLS_INDEX_THREADID)));
  return self;
}

RTSC_CODE void RTSC_InitConsoleLock(void) {
  if (InterlockedCompareExchange(&gConsoleLockState, 1, 0) == 0) {
    InitializeCriticalSection(&gConsoleLock);
    gConsoleOwner = -1;
    InterlockedExchange(&gConsoleLockState, 2);
    return;
  }
  while (gConsoleLockState != 2) Sleep(0);
}

// ---- Worker way.
RTSC_CODE void RTSC_MIRVALDOThread_ConsoleLockStream(void) {
  static const char kName[] = "RTSC_MIRVALDOThread_ConsoleLockStream";
  int32_t self = RTSC_CurrentWorkerNumber();
  if (static_cast<uint32_t>(self) > MAX_WORKERS - 1)
    Print("%s: Bad ThreadID %u\n", kName, static_cast<unsigned>(self));
  // A fatal stop owns the console and will end the process.
  if (gFatalStopCount != 0) ExitThread(static_cast<DWORD>(-1));
  EnsureConsoleLock();
  EnterCriticalSection(&gConsoleLock);
  if (gConsoleOwner != -1)
    Print("%s: Thread %u wants lock; thread %u already holding\n", kName,
          static_cast<unsigned>(self), static_cast<unsigned>(gConsoleOwner));
  if (gConsoleLockedForRTSC) Print("%s: ConsoleLockedForRTSUse", kName);
  if (gConsoleNeedsFlush) {
    if (!gConsoleForced) fflush(stdout);
    gConsoleNeedsFlush = 0;
  }
  gConsoleOwner = self;
}

RTSC_CODE void RTSC_MIRVALDOThread_ConsoleUnlockStream(void) {
  static const char kName[] = "RTSC_MIRVALDOThread_ConsoleUnlockStream";
  int32_t self = RTSC_CurrentWorkerNumber();
  int32_t owner = gConsoleOwner;
  if (owner != self) Print("%s: owned by another thread %u\n", kName, static_cast<unsigned>(owner));
  if (gConsoleLockedForRTSC) Print("%s: owned by RTS\n", kName);
  if (owner != self)
    Print("%s: owned by Thread %u, unlocked by %u\n", kName, static_cast<unsigned>(owner),
          static_cast<unsigned>(self));
  gConsoleOwner = -1;
  LeaveCriticalSection(&gConsoleLock);
}

// ---- Way of the ordinary functions.
RTSC_CODE void RTSC_ConsoleLockStream(void) {
  static const char kName[] = "RTSC_ConsoleLockStream";
  if (gConsoleLockedForRTSC) Print("%s: already locked for RTSC\n", kName);
  EnsureConsoleLock();
  EnterCriticalSection(&gConsoleLock);
  if (gConsoleOwner != -1)
    Print("%s: success but locked for MIRVALDO Thread %u\n", kName,
          static_cast<unsigned>(gConsoleOwner));
  gConsoleOwner = RTSC_CurrentWorkerNumber();
  gConsoleLockedForRTSC = 1;
  gConsoleNeedsFlush = 1;
}

RTSC_CODE void RTSC_ConsoleUnlockStream(void) {
  static const char kName[] = "RTSC_ConsoleUnlockStream";
  int32_t self = RTSC_CurrentWorkerNumber();
  if (gConsoleOwner != self)
    Print("%s: %u but locked for MIRVALDO Thread %u\n", kName, static_cast<unsigned>(self),
          static_cast<unsigned>(gConsoleOwner));
  if (!gConsoleLockedForRTSC) Print("%s: not locked for RTSC\n", kName);
  gConsoleLockedForRTSC = 0;
  gConsoleOwner = -1;
  LeaveCriticalSection(&gConsoleLock);
}

RTSC_CODE void RTSC_ConsoleLocked_printf(const char *format, ...) {
  if (gConsoleOwner == -1) Print("RTSC_ConsoleLocked_printf: not locked\n");
  if (!gConsoleLockedForRTSC) Print("RTSC_ConsoleLocked_printf: not locked for RTSC\n");
  va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

RTSC_CODE void RTSC_ConsoleAtomic_printf(const char *format, ...) {
  RTSC_ConsoleLockStream();
  Print("RTS: ");
  va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
  RTSC_ConsoleUnlockStream();
}

// ---- Clock-tick way: never waits.
RTSC_CODE int RTSC_ClockTick_ConsoleTryLockStream(void) {
  static const char kName[] = "RTSC_ClockTick_ConsoleTryLockStream";
  int32_t self = RTSC_CurrentWorkerNumber();
  if (gConsoleLockedForRTSC) Print("%s: already locked for RTSC\n", kName);
  if (self != kClockTickNumber)
    Print("%s: lock attempt by thread %u\n", kName, static_cast<unsigned>(self));
  EnsureConsoleLock();
  if (!TryEnterCriticalSection(&gConsoleLock)) return 0;
  if (gConsoleOwner != -1)
    Print("%s: success but already locked for MIRVALDO thread %u\n", kName,
          static_cast<unsigned>(gConsoleOwner));
  gConsoleOwner = self;
  gConsoleLockedForRTSC = 1;
  gConsoleNeedsFlush = 1;
  return 1;
}

RTSC_CODE int RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(int32_t worker) {
  if (gConsoleLockedForRTSC)
    Print("%s: %u: already locked for RTSC\n", "RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID",
          static_cast<unsigned>(worker));
  // The clock tick holds that worker suspended: waiting for it would never end.
  if (gConsoleOwner == worker) return 0;
  return RTSC_ClockTick_ConsoleTryLockStream();
}

RTSC_CODE void RTSC_ConsoleTryAtomicRTS_printf(int32_t worker, const char *format, ...) {
  if (gConsoleLockedForRTSC) {
    Print("RTSC_ConsoleTryAtomicRTS_printf %u: already locked for RTSC\n", static_cast<unsigned>(worker));
    Print("%s: %u: already locked for RTSC\n", "RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID",
          static_cast<unsigned>(worker));
  }
  if (gConsoleOwner == worker) return;
  EnsureConsoleLock();
  int32_t self = RTSC_CurrentWorkerNumber();
  if (self != kClockTickNumber)
    Print("%s: lock attempt by thread %u\n", "RTSC_ClockTick_ConsoleTryLockStream",
          static_cast<unsigned>(self));
  if (!TryEnterCriticalSection(&gConsoleLock)) return;
  if (gConsoleOwner != -1)
    Print("%s: success but already locked for MIRVALDO thread %u\n",
          "RTSC_ClockTick_ConsoleTryLockStream", static_cast<unsigned>(gConsoleOwner));
  gConsoleOwner = self;
  gConsoleLockedForRTSC = 1;
  gConsoleNeedsFlush = 1;
  Print("RTS: ");
  va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
  RTSC_ConsoleUnlockStream();
}

// ---- Disaster locks: the first declarer keeps the console for the rest of the process.
RTSC_CODE void RTSC_MIRVALDOThread_ConsoleLockStreamDisaster(void) {
  static const char kName[] = "RTSC_MIRVALDOThread_ConsoleLockStreamDisaster";
  int32_t self = RTSC_CurrentWorkerNumber();
  if (__atomic_exchange_n(&gDisasterDeclared, static_cast<uint8_t>(1), __ATOMIC_SEQ_CST) != 0) {
    Print("RTS: Another thread %u declares disaster\n", static_cast<unsigned>(self));
    return;
  }
  if (self < 0) Print("%s: lock attempt by nonworker thread %u\n", kName, static_cast<unsigned>(self));
  // What the program printed is out before the report, whatever becomes of the report.
  if (gConsoleOwner == self) {
    fflush(stdout);
    return;
  }
  EnsureConsoleLock();
  for (int i = 0; i < kDisasterTries; i++) {
    if (TryEnterCriticalSection(&gConsoleLock)) {
      if (gConsoleOwner != -1)
        Print("%s: success but already locked for MIRVALDO thread %u\n", kName,
              static_cast<unsigned>(gConsoleOwner));
      gConsoleLockedForRTSC = 1;
      gConsoleOwner = self;
      fflush(stdout);
      return;
    }
    Sleep(0);
  }
  // Its holder may be a worker that the stop will never resume.
  gConsoleForced = 1;
  Print("%s: Forcibly taking console output control\n", kName);
  gConsoleOwner = self;
}

RTSC_CODE void RTSC_ClockTick_ConsoleLockStreamDisaster(void) {
  static const char kTry[] = "RTSC_ClockTick_ConsoleTryLockStream";
  if (gDisasterDeclared) return;
  int32_t self = RTSC_CurrentWorkerNumber();
  EnsureConsoleLock();
  for (int i = 0; i < kDisasterTries; i++) {
    if (gConsoleLockedForRTSC) Print("%s: already locked for RTSC\n", kTry);
    if (self != kClockTickNumber) Print("%s: lock attempt by thread %u\n", kTry, static_cast<unsigned>(self));
    if (TryEnterCriticalSection(&gConsoleLock)) {
      if (gConsoleOwner != -1)
        Print("%s: success but already locked for MIRVALDO thread %u\n", kTry,
              static_cast<unsigned>(gConsoleOwner));
      gConsoleOwner = kClockTickNumber;
      gConsoleLockedForRTSC = 1;
      gConsoleNeedsFlush = 1;
      gDisasterDeclared = 1;
      return;
    }
    Sleep(0);
  }
  gConsoleForced = 1;
  Print("%s: Forcibly taking console output control\n", "RTSC_ClockTick_ConsoleLockStreamDisaster");
  gConsoleOwner = kClockTickNumber;
  gDisasterDeclared = 1;
}

// ---- Failure reports.
RTSC_CODE void RTSC_InternalFailureHeader(void) {
  RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
  Print("\n");
  Print("RTS: ");
  Print("*** Internal Failure: ");
}

RTSC_CODE void RTSC_WindowsApiFailure(const char *operation, const char *activity) {
  DWORD error = GetLastError();
  // In debug mode the caller goes on, so the console must not stay taken: a later print
  // would otherwise wait for ever.
  uint8_t declaredBefore = gDisasterDeclared;
  int32_t ownerBefore = gConsoleOwner;
  RTSC_InternalFailureHeader();
  Print("Error executing %s while %s\n", operation, activity);
  Print("Windows NT Error Code %u\n", static_cast<unsigned>(error));
  if (!gDebugMode) RTSC_Exit(17);
  if (!declaredBefore) {
    if (gConsoleForced) {
      gConsoleForced = 0;
      gConsoleOwner = ownerBefore;
    } else if (gConsoleOwner == RTSC_CurrentWorkerNumber() && ownerBefore != gConsoleOwner) {
      gConsoleLockedForRTSC = 0;
      gConsoleOwner = -1;
      LeaveCriticalSection(&gConsoleLock);
    }
    gDisasterDeclared = 0;
  }
}

// Called by the register-level bridge RTSC_C_Disaster before it enters RTSDisaster.
RTSC_CODE void RTSC_C_DisasterCheckLock(void) {
  if (!gDisasterDeclared) Print("RTSC_C_Disaster called without locking output stream\n");
}

// ---- Plain output.
RTSC_CODE void RTSC_Print(const char *text) { Print("%s", text); }

RTSC_CODE void RTSC_PutString(const wchar_t *text) { RTSC_wprintf(L"%ls", text); }

RTSC_CODE void RTSC_PrintPrefix(void) { Print("RTS: "); }

RTSC_CODE void RTSC_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

RTSC_CODE void RTSC_wprintf(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  VWPrint(format, args);
  va_end(args);
}

RTSC_CODE void RTSC_PutWideChar(uint32_t unit) {
  unit &= 0xFFFF;
  if (unit == 0x2028) unit = L'\n';   // text mode writes CR LF
  if (gConsoleForced) {
    char c = unit < 0x100 ? static_cast<char>(unit) : '?';
    WriteRaw(&c, 1);
  } else {
    fputwc(static_cast<wchar_t>(unit), stdout);
  }
}

RTSC_CODE int RTSC_ReadEnterLine(const char *failText) {
  char line[2];
  while (fgets(line, sizeof line, stdin) == nullptr) {
    if (feof(stdin)) return 0;   // no more input will come
    Print("%s", failText);
    clearerr(stdin);
  }
  return 1;
}

// ---- Ending.
// The process ends by TerminateProcess after our own flush: ExitProcess would run the C
// runtime's exit handlers and the DLL detach code, which take stream and loader locks that a
// worker stopped halfway may hold, and the process would hang instead of ending.
RTSC_CODE void RTSC_Exit(uint32_t status) {
  if (gPrintFinalStatus) {
    if (gDisasterDeclared || gConsoleLockState != 2) {
      Print("Exiting with final status %u.\n", static_cast<unsigned>(status));
    } else {
      EnterCriticalSection(&gConsoleLock);
      Print("Exiting with final status %u.\n", static_cast<unsigned>(status));
      LeaveCriticalSection(&gConsoleLock);
    }
  }
  // After a forced takeover the stream lock may be held by a thread that never runs again.
  if (!gConsoleForced) fflush(nullptr);
  // A worker that the clock tick suspended while the process ends would stay suspended for
  // good, and the process with it: once the worker holds its own interrupt lock no visit
  // starts, and one under way ends first.
  int32_t self = RTSC_CurrentWorkerNumber();
  if (self >= 0 && self < MAX_WORKERS) {
    ULONGLONG until = GetTickCount64() + 1000;
    while (__atomic_exchange_n(&gWorkerInterruptLock[self], 0, __ATOMIC_SEQ_CST) == 0 && GetTickCount64() < until)
      Sleep(0);
  }
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);
}

RTSC_CODE void RTSC_ExitThread(uint32_t code) { ExitThread(code); }

RTSC_CODE void RTSC_Sleep(uint32_t milliseconds) { Sleep(milliseconds); }

}  // extern "C"
