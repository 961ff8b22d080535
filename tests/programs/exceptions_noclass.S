// A procedure names RTSCleanupARAndPropagate11F, a frame release without a size class, as its
// handler: no frame can be released by it, so the exception ends in the exception-table failure.
#include "m0b.inc"

        SOURCE_FILE "exceptions_noclass.mv"

        PROC main, 6, , bare
        LINE 1
        call RTSRaiseDivideByZeroException
        .long 1f - (. + 4)
1:      jmp RTSCleanupARAndPropagate11F
        RETURN

        PROGRAM_END main
