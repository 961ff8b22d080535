// Placeholder for the general pool, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines gGeneralPool.
#include <cstdint>
// A record whose first word points to itself, as a pool's does.
extern "C" void *gGeneralPool[16];
alignas(64) void *gGeneralPool[16] = {&gGeneralPool};
