// Start-up: the fixed thread-local slots, reserved by the TLS callback before main.
#include <windows.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSStartup.h"
#include "RTSStartupInternal.h"
#include "memory/RTSMemory.h"

extern "C" {

// ---- Thread-local slots.

void NTAPI RTSC_TlsCallback(PVOID, DWORD reason, PVOID) {
  static bool done = false;
  // Thread attach and detach calls and a repeated process attach must not reserve the slots again.
  if (reason != DLL_PROCESS_ATTACH || done) return;
  done = true;
  for (int i = 0; i < kTlsIndexFlags; i++) gReservedTlsIndex[i] = 0;
  // TlsAlloc chooses the index itself, so the loop keeps taking indexes until it is handed
  // TLS_INDEX_LAST.
  for (;;) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    // An index past the flag array cannot be recorded, so it is given back and the search ends.
    if (index >= static_cast<DWORD>(kTlsIndexFlags)) {
      TlsFree(index);
      break;
    }
    gReservedTlsIndex[index] = 1;
    if (index == TLS_INDEX_LAST) break;
  }
  // Indexes below the fixed range were taken only on the way to it and are released for other
  // users. Their flags stay set.
  for (int i = 0; i < TLS_INDEX_FIRST; i++)
    if (gReservedTlsIndex[i]) TlsFree(i);
}

uint32_t RTSC_FirstReservedTlsIndex(void) {
  for (int i = 0; i < kTlsIndexFlags; i++)
    if (gReservedTlsIndex[i]) return i;
  return 9999;
}

// Checks the slots in a fixed order and reports the first one missing. The AR queue slots share
// the status of TLS_INDEX_FIRST, so only the message tells those two cases apart; a later slot i
// gives 1000 + i.
uint32_t RTSC_TlsIndexStatus(const uint8_t *reserved, const char **message) {
  static const char *const kNames[] = {
      "TLS_INDEX_EXCEPTION_BUFFER TLS index not available", "TLS_INDEX_THREADID TLS index not available",
      "TLS_INDEX_THREADID_SCALED TLS index not available",  "TLS_INDEX_TOS TLS index not available",
      "TLS_INDEX_GCB TLS index not available",              "TLS_INDEX_LOCAL_READYQ TLS index not available"};
  // Keeps one message for each index, as the last loop subtracts TLS_INDEX_EXCEPTION_BUFFER to
  // find its text.
  static_assert(sizeof kNames / sizeof kNames[0] == TLS_INDEX_LAST - TLS_INDEX_EXCEPTION_BUFFER + 1);
  if (!reserved[TLS_INDEX_FIRST]) {
    *message = "First TLS index not available";
    return 1000 + TLS_INDEX_FIRST;
  }
  for (int i = TLS_INDEX_AR_FIRST; i <= TLS_INDEX_AR_LAST; i++)
    if (!reserved[i]) {
      *message = "AR queue TLS index not available";
      return 1000 + TLS_INDEX_FIRST;
    }
  for (int i = TLS_INDEX_EXCEPTION_BUFFER; i <= TLS_INDEX_LAST; i++)
    if (!reserved[i]) {
      *message = kNames[i - TLS_INDEX_EXCEPTION_BUFFER];
      return 1000 + i;
    }
  *message = nullptr;
  return 0;
}

void CheckTlsIndexes(void) {
  const char *message;
  uint32_t status = RTSC_TlsIndexStatus(gReservedTlsIndex, &message);
  if (status) {
    Say("%s\n", message);
    fflush(stdout);
    if (gPromptBeforeExit)
      WaitForEnterBeforeExit();
    else
      Sleep(60000);
    RTSC_Exit(status);
  }
  // Reached only when every fixed slot is reserved.
  RTSC_InitGeneralPool();
  // fnstenv masks the x87 exceptions after storing the 28-byte environment, so fldenv loads it
  // back to leave the unit as it was.
  asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(*reinterpret_cast<uint8_t(*)[28]>(RTSFPUStandardEnvironment)));
}

}  // extern "C"

// The process's TLS callback runs before main; the linker collects .CRT$XL* in name order.
extern "C" {
extern const PIMAGE_TLS_CALLBACK RTSC_TlsCallbackEntry;
// Nothing refers to this pointer by name, so the used attribute keeps it in the object file.
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK RTSC_TlsCallbackEntry = RTSC_TlsCallback;
}
