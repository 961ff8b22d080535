// Placeholders for what other parts of the run-time system provide.  A weak default binds only
// references from its own object, so the memory manager reaches these through the wrappers at
// the end of this file; an owner's strong definition replaces the default at link time.  Each
// default begins a section of its own (this linker misplaces one that lies further in).
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include "memory/RTSMemoryInternal.h"

extern "C" [[noreturn]] void RTSMemorySeamNotBuilt(const char *name) {
  std::fflush(stdout);
  std::fputs("RTS: ", stderr);
  std::fputs(name, stderr);
  std::fputs(" not built yet\n", stderr);
  std::fflush(stderr);
  ExitProcess(17);
}

#define MEMORY_SEAM(name)                                                         \
  extern "C" __attribute__((weak, section(".text$memseam_" #name))) void name() { \
    RTSMemorySeamNotBuilt(#name);                                                 \
  }

MEMORY_SEAM(RTSC_InternalFailureHeader)
MEMORY_SEAM(RTSC_MIRVALDOThread_ConsoleLockStreamDisaster)
MEMORY_SEAM(RTSC_ConsoleLockStream)
MEMORY_SEAM(RTSC_ConsoleUnlockStream)

extern "C" __attribute__((weak, noreturn, section(".text$memseam_RTSC_C_Disaster"))) void
RTSC_C_Disaster(const wchar_t *) {
  RTSMemorySeamNotBuilt("RTSC_C_Disaster");
}
extern "C" __attribute__((weak, section(".text$memseam_RTSC_RecordNewCaller"))) void
RTSC_RecordNewCaller(uint32_t, uint32_t) {
  RTSMemorySeamNotBuilt("RTSC_RecordNewCaller");
}
extern "C" __attribute__((weak, section(".text$memseam_RTSC_RecordFreeCaller"))) void
RTSC_RecordFreeCaller(uint32_t) {
  RTSMemorySeamNotBuilt("RTSC_RecordFreeCaller");
}

// Per-worker words of the scheduler.
extern "C" {
__attribute__((weak, section(".data$memseam_gDoNotInterruptCount"))) volatile int32_t
    gDoNotInterruptCount[MAX_WORKERS];
__attribute__((weak, section(".data$memseam_gActivityCode"))) volatile int32_t
    gActivityCode[MAX_WORKERS];
}

namespace rtsmem {
void InternalFailureHeader() { RTSC_InternalFailureHeader(); }
void DisasterLock() { RTSC_MIRVALDOThread_ConsoleLockStreamDisaster(); }
void ConsoleLock() { RTSC_ConsoleLockStream(); }
void ConsoleUnlock() { RTSC_ConsoleUnlockStream(); }
[[noreturn]] void Disaster(const wchar_t *message) { RTSC_C_Disaster(message); }
void RecordNewCaller(uint32_t bytes, uint32_t offset) { RTSC_RecordNewCaller(bytes, offset); }
void RecordFreeCaller(uint32_t bytes) { RTSC_RecordFreeCaller(bytes); }
volatile int32_t *DoNotInterruptCounts() { return gDoNotInterruptCount; }
volatile int32_t *ActivityCodes() { return gActivityCode; }
}  // namespace rtsmem
