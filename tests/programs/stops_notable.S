// An exception that leaves a procedure through a return address without an exception-table
// entry: main has none of its own, so the table's default entry names the failure handler.
#include "m0b.inc"

        SOURCE_FILE "stops_notable.mv"

        PROC main, 5, main, bare
        LINE 3
        call raiser
        LINE 4
        RETURN

        PROC raiser, 5
        EH_FRAME
        LINE 8
        mov eax, 7
        call RTSRaiseVerifyException
        .long 1f - (. + 4)
1:      jmp RTSCleanupARAndPropagate105
        RETURN

        PROGRAM_END main
