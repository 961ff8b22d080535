// main calls a procedure that prints a counted string character by character, then a newline.
// Uses routine references by name, inner addresses, line and CS table entries.
#include "m0b.inc"

        SOURCE_FILE "put_text.mv"

        PROC main, 5
        LINE 2
        call greet
        LINE 3
        RETURN

        PROC greet, 6, "put_text.greet"
        LINE 7
        mov edi, offset greeting
        movzx edx, word ptr [edi]
        add edi, 2
next_char:
        LINE 8
        movzx eax, word ptr [edi]
        call RTSPutCharacter            // eax = unit; ecx changes
        add edi, 2
        dec edx
        jnz next_char
        LINE 9
critical_start:
        call RTSPutNewline
critical_end:
        LINE 10
        RETURN

        CS_ENTRY critical_start, critical_end, 0x800, 0
        WSTRING greeting, "Hello, world"

        PROGRAM_END main
