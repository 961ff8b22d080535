// Shared by the placeholders of this archive.  A printer placeholder names itself on the error
// stream and prints nothing, so that a stop still prints its frame and message and ends with
// its own status.
#include <windows.h>
#include <cstdio>

extern "C" void StopsSeamPrinterNotBuilt(const char *name) {
  std::fprintf(stderr, "RTS: %s not built yet\n", name);
  std::fflush(stderr);
}

extern "C" [[noreturn]] void StopsSeamNotBuilt(const char *name) {
  std::fflush(stdout);
  StopsSeamPrinterNotBuilt(name);
  ExitProcess(17);
}
