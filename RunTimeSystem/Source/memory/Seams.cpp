// Placeholders for what other parts of the run-time system provide; each owner's definition
// replaces the weak one here at link time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "memory/RTSMemory.h"

namespace {
[[noreturn]] void NotBuilt(const char *name) {
  std::fprintf(stderr, "RTS: %s not built yet\n", name);
  std::fflush(stderr);
  std::exit(17);
}
}  // namespace

#define MEMORY_SEAM(name) \
  extern "C" __attribute__((weak)) void name() { NotBuilt(#name); }

// Console and failure reporting.
MEMORY_SEAM(RTSC_InternalFailureHeader)
MEMORY_SEAM(RTSC_MIRVALDOThread_ConsoleLockStreamDisaster)
MEMORY_SEAM(RTSC_ConsoleLockStream)
MEMORY_SEAM(RTSC_ConsoleUnlockStream)
extern "C" __attribute__((weak, noreturn)) void RTSC_C_Disaster(const wchar_t *) {
  NotBuilt("RTSC_C_Disaster");
}

// Caller statistics of the memory tracking option.
extern "C" __attribute__((weak)) void RTSC_RecordNewCaller(uint32_t, uint32_t) {
  NotBuilt("RTSC_RecordNewCaller");
}
extern "C" __attribute__((weak)) void RTSC_RecordFreeCaller(uint32_t) {
  NotBuilt("RTSC_RecordFreeCaller");
}

// Entries of the register-level routines (jumped to; none returns).
MEMORY_SEAM(RTSStorageAllocationFailure)
MEMORY_SEAM(RTSARAllocationFailure)
MEMORY_SEAM(RTSCloneExitReturn)
MEMORY_SEAM(RTSDeliverDelayedAbort)
MEMORY_SEAM(RTSNondynamicReferenceStop)
MEMORY_SEAM(RTSVoidReferenceStop)
MEMORY_SEAM(RTSUninitializedReferenceStop)
MEMORY_SEAM(RTSBadReferenceStop)
MEMORY_SEAM(RTSHighReferenceStop)

// Per-worker words of the scheduler and the code-area bounds of the loader.
extern "C" {
__attribute__((weak)) volatile int32_t gDoNotInterruptCount[MAX_WORKERS];
__attribute__((weak)) volatile int32_t gActivityCode[MAX_WORKERS];
__attribute__((weak)) uint32_t gLoadedCodeStart;
__attribute__((weak)) uint32_t gLoadedCodeEnd;
}
