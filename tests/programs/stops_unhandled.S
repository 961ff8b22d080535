// An exception of the program's own kind that no procedure handles: it leaves main through
// two frames and ends the run.  The kind's name routine sets the name itself.
#include "m0b.inc"

        SOURCE_FILE "stops_unhandled.mv"

        PROC main, 5
        EH_FRAME
        LINE 3
        call thrower
        LINE 4
        RETURN

        PROC thrower, 5
        EH_FRAME
        LINE 8
        push offset descriptor
        call RTSRaiseException0
        .long 1f - (. + 4)
1:      jmp RTSCleanupARAndPropagate105
        RETURN

// edi = an empty string header: point it at the name.
name_routine:
        mov dword ptr [edi], 7
        mov dword ptr [edi + 4], offset name_units
        ret

        DATA
        .balign 4
descriptor: .long name_routine, 0
name_units: .short 'M', 'y', 0x2028, 'E', 'r', 'r', '!'
        CODE

        PROGRAM_END main
