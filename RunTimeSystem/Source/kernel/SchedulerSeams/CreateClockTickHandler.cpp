// Placeholder for the clock tick, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines CreateClockTickHandler.
#include "RTSGlobals.h"
// Without a clock tick the run behaves as under -tZ: no clock-tick thread.
extern "C" void CreateClockTickHandler(void) { gClockTickFinished = 1; }
