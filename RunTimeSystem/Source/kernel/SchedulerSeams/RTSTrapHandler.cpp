// Placeholder for the workers' trap handler, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSTrapHandler.
#include <windows.h>
#include <cstdio>
// A processor exception in a worker ends the run.
extern "C" EXCEPTION_DISPOSITION RTSTrapHandler(EXCEPTION_RECORD *record, void *, CONTEXT *, void *) {
    if ((record->ExceptionCode & 0xC0000000u) != 0xC0000000u) return ExceptionContinueSearch;
    std::fflush(stdout);
    std::fprintf(stderr, "RTS: RTSTrapHandler not built yet (exception %lx)\n",
                 static_cast<unsigned long>(record->ExceptionCode));
    std::fflush(stderr);
    ExitProcess(17);
}
