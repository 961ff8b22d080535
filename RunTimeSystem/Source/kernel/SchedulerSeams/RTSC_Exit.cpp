// Placeholder for the process exit, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSC_Exit.
#include <cstdint>
#include "SeamNotBuilt.h"
extern "C" [[noreturn]] void RTSC_Exit(uint32_t) { SeamNotBuilt("RTSC_Exit"); }
