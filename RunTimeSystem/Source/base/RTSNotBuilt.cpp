#include "RTSNotBuilt.h"

#include <cstdio>

#include "RTSConsole.h"

// What the program printed comes first; the report goes to the error stream.
extern "C" [[noreturn]] void RTSNotBuilt(const char *name) {
  std::fflush(stdout);
  std::fprintf(stderr, "RTS: %s not built yet\n", name);
  std::fflush(stderr);
  RTSC_Exit(17);
}
