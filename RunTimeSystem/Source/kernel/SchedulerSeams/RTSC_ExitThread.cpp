// Placeholder for the thread exit, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSC_ExitThread.
#include <windows.h>
#include <cstdint>
// A single system call.
extern "C" [[noreturn]] void RTSC_ExitThread(uint32_t code) {
    ExitThread(code);
}
