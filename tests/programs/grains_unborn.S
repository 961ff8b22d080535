// Dooming a record that no spawn has started stops the run.
#include "m0b.inc"

        SOURCE_FILE "grains_unborn.mv"

        PROC main, 6
        EH_FRAME
        LINE 3
        mov eax, offset unborn
        lea edi, [ebp + 8]
        LINE 4
        call RTSGrainDoom
        .byte 0xB9
        .long 0
        LINE 5
        RETURN

        DATA
        .balign 4
unborn: .long 0, 0x80
        .fill 45, 4, 0
        CODE
        PROGRAM_END main
