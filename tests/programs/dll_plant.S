// A bare DLL name is not looked for in the current directory: run from a directory that
// holds the DLL, with the object file elsewhere, the load fails as for a missing module.
#include "m0b.inc"
#include "forks.inc"
#include "dll.inc"

        SOURCE_FILE "dll_plant.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        FFCALL 55, status, dll
        FFCALL 3, status
        FFCALL 128, fStd1, result, v1
        FFCALL 3, result
        PRINT newline
        RETURN

        DATA
        .balign 4
status: .long 0xDEADBEEF
result: .long 0xDEADBEEF
v1:     .long 1
        CODE
        DLL_RECORD dll, "dllrecord.dll"
        DLL_FUNCTION fStd1, "Std1", dll
        ZSTRING newline, "", 1
        PROGRAM_END main
