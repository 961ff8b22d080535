// Placeholders for what start-up calls in other subsystems, until those land.
// Each placeholder is compiled into its own member of the static library rts_seams, which is
// linked after every subsystem's objects: the linker takes a member only for a name that no
// subsystem defines, so an owner's definition replaces its placeholder without any change
// here.  (Weak definitions do not resolve with this linker.)  Build selects one placeholder
// per object with SEAM_<name>.
#include <windows.h>
#include <cstdint>
#include <cstdio>

namespace {
[[noreturn]] [[maybe_unused]] void NotBuilt(const char *name) {
  fprintf(stderr, "RTS: %s not built yet\n", name);
  fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 17);
  ExitProcess(17);
}
}  // namespace

#define SEAM_FUNCTION(name) \
  extern "C" void name(void) { NotBuilt(#name); }

#ifdef SEAM_RTSC_PrintNewCallers
SEAM_FUNCTION(RTSC_PrintNewCallers)
#endif
#ifdef SEAM_RTSC_PrintFreeCallers
SEAM_FUNCTION(RTSC_PrintFreeCallers)
#endif
#ifdef SEAM_WriteStackTraceProfile
SEAM_FUNCTION(WriteStackTraceProfile)
#endif
