// Placeholder for the console control handler, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines ConsoleCtrlHandler.
#include <windows.h>
// Every console event gets the default handling.
extern "C" BOOL __stdcall ConsoleCtrlHandler(DWORD) { return FALSE; }
