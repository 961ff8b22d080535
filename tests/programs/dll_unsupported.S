// A call shape that the run-time system does not support ends the run.
#include "m0b.inc"
#include "forks.inc"
#include "dll.inc"

        SOURCE_FILE "dll_unsupported.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        PRINT before
        FFCALL 129, fStd1, result, v1
        LINE 2
        PRINT after
        RETURN

        DATA
        .balign 4
result: .long 0
v1:     .long 1
        CODE
        DLL_RECORD dll, "dllrecord.dll"
        DLL_FUNCTION fStd1, "Std1", dll
        ZSTRING before, "before", 1
        ZSTRING after, "after", 1
        PROGRAM_END main
