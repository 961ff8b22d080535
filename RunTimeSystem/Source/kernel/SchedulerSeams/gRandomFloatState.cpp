// Placeholder for the random-number state, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines gRandomFloatState.
#include <cstdint>
extern "C" uint64_t gRandomFloatState;
uint64_t gRandomFloatState = 0x0139408DCBBF7A44ull;
