// Placeholders for services of other subsystems that are not built yet. Each lives alone in a
// member of the seam archive, which the link reads after every object: the owner's
// definition, once built, is found first and the placeholder is never pulled in.
#pragma once
#include <windows.h>
#include <cstdio>

[[noreturn]] inline void SeamNotBuilt(const char *name) {
    fprintf(stderr, "RTS: %s not built yet\n", name);
    fflush(stderr);
    ExitProcess(17);
}
