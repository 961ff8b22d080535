/*
 * Reports the named function on standard error and ends the process with 17.
 */
#include "SeamNotBuilt.h"

#include <windows.h>

#include <cstdio>

extern "C" [[noreturn]] void SeamNotBuilt(const char *name) {
    std::fflush(stdout);
    std::fprintf(stderr, "RTS: %s not built yet\n", name);
    std::fflush(stderr);
    ExitProcess(17);
}
