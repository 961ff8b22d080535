// Placeholder for thread naming, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines SetThreadName.
#include <cstdint>
// Thread names serve a debugger only.
extern "C" void SetThreadName(uint32_t, const char *) {}
