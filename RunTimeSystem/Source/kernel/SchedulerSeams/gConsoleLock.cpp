// Placeholder for the console lock, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines gConsoleLock.
#include <windows.h>
extern "C" CRITICAL_SECTION gConsoleLock;
CRITICAL_SECTION gConsoleLock;
