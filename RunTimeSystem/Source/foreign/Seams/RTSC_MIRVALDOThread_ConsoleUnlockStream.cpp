/*
 * Ends the process with code 17, so no caller resumes after it.
 */
#include "NotBuilt.h"
extern "C" void RTSC_MIRVALDOThread_ConsoleUnlockStream() { SeamNotBuilt("RTSC_MIRVALDOThread_ConsoleUnlockStream"); }
