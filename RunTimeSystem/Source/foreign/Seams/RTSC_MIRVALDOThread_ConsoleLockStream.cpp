/*
 * Never returns: names itself on stderr, then exits with code 17.
 */
#include "NotBuilt.h"
extern "C" void RTSC_MIRVALDOThread_ConsoleLockStream() { SeamNotBuilt("RTSC_MIRVALDOThread_ConsoleLockStream"); }
