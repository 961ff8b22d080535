// Placeholder for the internal-failure header, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSC_InternalFailureHeader.
#include "SeamNotBuilt.h"
extern "C" void RTSC_InternalFailureHeader(void) { SeamNotBuilt("RTSC_InternalFailureHeader"); }
