// The sanity check of a damaged set: a leaf whose first value lies below its separator ends
// the run as an internal failure.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "sets_insane.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        mov edi, offset s
        call HGSet4New
        mov dword ptr [ebp + 0x10], 10
1:      mov eax, [ebp + 0x10]
        mov edi, [s]
        call HGSet4Add
        add dword ptr [ebp + 0x10], 10
        cmp dword ptr [ebp + 0x10], 120
        jbe 1b
        LINE 2
        // Twelve values: a root over three leaves of four; the second leaf starts at 50.
        mov eax, [s]
        mov eax, [eax + 8]
        mov dword ptr [eax], 5
        FFCALL 1998, s
        LINE 3
        RETURN

        DATA
        .balign 4
s:      .long 0
        CODE
        PROGRAM_END main
