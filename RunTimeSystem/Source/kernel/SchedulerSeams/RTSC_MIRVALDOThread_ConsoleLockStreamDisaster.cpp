// Placeholder for the disaster lock, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSC_MIRVALDOThread_ConsoleLockStreamDisaster.
#include "SeamNotBuilt.h"
extern "C" void RTSC_MIRVALDOThread_ConsoleLockStreamDisaster(void) {
    SeamNotBuilt("RTSC_MIRVALDOThread_ConsoleLockStreamDisaster");
}
