// Placeholder for the start-up's slot check, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines CheckTlsIndexes.
#include "SeamNotBuilt.h"
extern "C" void CheckTlsIndexes(void) { SeamNotBuilt("CheckTlsIndexes"); }
