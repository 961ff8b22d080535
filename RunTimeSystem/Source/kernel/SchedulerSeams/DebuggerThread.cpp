// Placeholder for the debugger thread, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines DebuggerThread.
#include "SeamNotBuilt.h"
extern "C" unsigned long __stdcall DebuggerThread(void *) { SeamNotBuilt("DebuggerThread"); }
