// main yields ten times from compiled code, keeping a counter in its record, then returns
// with status 0. Nothing else is queued, so every yield returns at once.
#include "m0b.inc"

        SOURCE_FILE "sched_yield.mv"

        PROC main, 5
        EH_FRAME
        LINE 2
        mov dword ptr [ebp + 8], 10
again:
        LINE 3
        call RTSYield                           // keeps only ebx, ebp and esp
        dec dword ptr [ebp + 8]
        jnz again
        LINE 4
        RETURN

        PROGRAM_END main
