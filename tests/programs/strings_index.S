// A character position past the end of a string stops the program with the index stop.
#include "m0b.inc"

        SOURCE_FILE "strings_index.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        lea edi, [ebp + 16]
        mov ecx, 8
        call RTSStringHeaderInitialize
        lea edi, [ebp + 16]
        mov esi, offset units
        mov ecx, 3
        call RTSStringAssign
        LINE 2
        mov eax, [ebp + 16]
        mov edx, [ebp + 20]
        mov ecx, 4
        call RTSStringApply
        LINE 3
        RETURN

        DATA
units:  .short 'a', 'b', 'c'
        CODE

        PROGRAM_END main
