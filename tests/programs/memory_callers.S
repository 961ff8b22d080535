// One thousand and one distinct call sites, each allocating once: the table keeps the first
// thousand and the last one is reported lost.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "memory_callers.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        .rept 1001
        lea edi, [ebp + 0x20]
        mov eax, 24
        call RTSChunkNew
        .endr
        LINE 2
        RETURN

        PROGRAM_END main
