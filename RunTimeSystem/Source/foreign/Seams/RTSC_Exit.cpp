/*
 * Ends the process with code 17, whatever value the caller passes.
 */
#include <cstdint>
#include "NotBuilt.h"
extern "C" void RTSC_Exit(uint32_t) { SeamNotBuilt("RTSC_Exit"); }
