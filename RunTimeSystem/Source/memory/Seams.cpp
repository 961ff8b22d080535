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

extern "C" __attribute__((weak, section(".text$memseam_RTSC_RecordNewCaller"))) void
RTSC_RecordNewCaller(uint32_t, uint32_t) {
  RTSMemorySeamNotBuilt("RTSC_RecordNewCaller");
}
extern "C" __attribute__((weak, section(".text$memseam_RTSC_RecordFreeCaller"))) void
RTSC_RecordFreeCaller(uint32_t) {
  RTSMemorySeamNotBuilt("RTSC_RecordFreeCaller");
}

namespace rtsmem {
void RecordNewCaller(uint32_t bytes, uint32_t offset) { RTSC_RecordNewCaller(bytes, offset); }
void RecordFreeCaller(uint32_t bytes) { RTSC_RecordFreeCaller(bytes); }
}  // namespace rtsmem
