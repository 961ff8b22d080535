// A small program for the converter tests: every kind of reference and every table.
#include "m0b.inc"

        SOURCE_FILE "sample.mv"
        SOURCE_FILE "lib.mv"

        PROC main, 5
        LINE 4
        mov eax, offset RTSFPUStandardMode      // absolute routine-table reference
        mov ecx, offset message                 // absolute reference inside the image
        EH_HERE handler                         // a region with a handler of its own
        call show
        test eax, eax                           // the return address lies in the region
        EH_FRAME
        jz done
        LINE 5
        call RTSYield                           // displacement to a routine
done:
        LINE 6
        RETURN
handler:
        LINE 7
        mov eax, 1
        jmp done

        PROC leaf, 6, 0, bare
        RETURN

        PROC show, 7, "sample.show"
        LINE 10, 0
region:
        mov eax, dword ptr [message]
        jmp RTSPutNewline
region_end:
        .byte 0x90

        CS_ENTRY main, region, 0x100, 0
        CS_ENTRY region, region_end, 0x800, region
        WSTRING message, "Hi!"
        DATA
        .long message, 0x12345678
        .byte 0xAB
        CODE

        PROGRAM_END main
