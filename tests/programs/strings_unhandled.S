// A divide by zero that no procedure handles ends the run with the report of a built-in kind.
#include "m0b.inc"

        SOURCE_FILE "strings_unhandled.mv"

        PROC main, 5
        EH_FRAME
        LINE 6
        xor ecx, ecx
        mov eax, 10
        xor edx, edx
        div ecx
        LINE 7
        RETURN

        PROGRAM_END main
