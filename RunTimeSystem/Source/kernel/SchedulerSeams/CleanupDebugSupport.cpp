// Placeholder for the debugger link's clean-up, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines CleanupDebugSupport.
#include "SeamNotBuilt.h"
extern "C" void CleanupDebugSupport(void) { SeamNotBuilt("CleanupDebugSupport"); }
