// Placeholder for the sleep, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSC_Sleep.
#include <windows.h>
#include <cstdint>
// A single system call.
extern "C" void RTSC_Sleep(uint32_t milliseconds) { Sleep(milliseconds); }
