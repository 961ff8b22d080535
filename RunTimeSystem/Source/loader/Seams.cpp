// Weak stand-ins for start-up's exit and failure header until start-up provides them, and the
// stop that every routine placeholder ends in.  A weak default binds only the references of its
// own object, so the loader reaches these through the wrappers below.
#include <cstdio>
#include <cstdint>
#include <windows.h>
#include "loader/RTSLoader.h"

// Each weak default sits at the start of a section of its own: this linker misplaces a weak
// default that lies further into its section.
extern "C" __attribute__((weak, section(".text$seam_RTSC_Exit"))) void RTSC_Exit(uint32_t status) {
  (void)status;
  fflush(stdout);
  fprintf(stderr, "RTS: RTSC_Exit not built yet\n");
  fflush(stderr);
  ExitProcess(17);
}

extern "C" __attribute__((weak, section(".text$seam_RTSC_InternalFailureHeader"))) void RTSC_InternalFailureHeader() {
  fflush(stdout);
  fprintf(stderr, "RTS: RTSC_InternalFailureHeader not built yet\n");
  fflush(stderr);
  ExitProcess(17);
}

void LoaderCallExit(uint32_t status) { RTSC_Exit(status); }
void LoaderCallInternalFailureHeader() { RTSC_InternalFailureHeader(); }

// Reached from the routine placeholders with the routine's name pushed.
extern "C" __attribute__((cdecl, noreturn)) void RTSLoaderPlaceholderStop(const char *name) {
  fflush(stdout);
  fprintf(stderr, "RTS: %s not built yet\n", name);
  fflush(stderr);
  ExitProcess(17);
}
