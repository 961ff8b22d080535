// The process entry of the run program.
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include "RTSCCode.h"
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSStartup.h"
#include "SharedLayout.h"

extern "C" const PIMAGE_TLS_CALLBACK RTSC_TlsCallbackEntry;

namespace {
// The thread-naming exception tells a debugger a thread's name and is continued.
constexpr DWORD kThreadNamingException = 0x406D1388;

struct ExceptionRegistration {
  ExceptionRegistration *next;
  void *handler;
};

// main's exception frame: an exception that escapes start-up gets the crash report.
extern "C" EXCEPTION_DISPOSITION __cdecl MainExceptionHandler(EXCEPTION_RECORD *record, void *,
                                                              CONTEXT *context, void *) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  if (record->ExceptionCode == kThreadNamingException) return ExceptionContinueExecution;
  EXCEPTION_POINTERS pointers{record, context};
  SaveExceptionContext(&pointers);
  PrintExceptionReport("main", record->ExceptionCode);
  RTSC_Exit(17);
}

void SetOwnSlot(int index, int32_t value) {
  TlsSetValue(index, reinterpret_cast<void *>(static_cast<intptr_t>(value)));
}
}  // namespace

int main() {
  ExceptionRegistration frame;
  asm volatile("movl %%fs:0, %0" : "=r"(frame.next));
  frame.handler = reinterpret_cast<void *>(&MainExceptionHandler);
  asm volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");

  // The slots 30..63 must have been reserved before main: the callback has to be linked in.
  if (*static_cast<const PIMAGE_TLS_CALLBACK volatile *>(&RTSC_TlsCallbackEntry) == nullptr) RTSC_Exit(17);

  RTSC_InitConsoleLock();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

  if (RTSC_FirstLayoutDifference(SharedLayoutTable) >= 0) {
    printf("\n");
    printf("RTS: ");
    printf("*** Internal Failure: ");
    printf("Assembly code and C code disagree on critical value\n");
    RTSC_Exit(17);
  }
  RTSC_CheckRTSCCodeRegion();

  // The start-up thread is never a worker.
  SetOwnSlot(TLS_INDEX_THREADID, -2);
  SetOwnSlot(TLS_INDEX_THREADID_SCALED, -2);

  RunTimeSystemMain();
  if (gPromptBeforeExit) WaitForEnterBeforeExit();
  RTSC_Exit(gExitStatus);
}
