// A processor exception other than a division by zero in compiled code: a read through a
// null reference.  The trap handler leaves it to the foreign-exception stop.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "exceptions_fault.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        PRINT s_before
        xor eax, eax
        mov eax, [eax]
        PRINT s_after
        RETURN

        ZSTRING s_before, "before the fault", 1
        ZSTRING s_after, "after the fault", 1

        PROGRAM_END main
