// Four concurrent children each write 32 lines, one string call a line: every line must
// come out whole, whatever the workers' timing.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "puttext_concurrent.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

        PROC main, 6
        EH_FRAME
        LINE 1
        call group
        LINE 2
        RETURN

        PROC group, 15
        EH_FRAME
        FORK ConcurrentFirst, REC(0), child_0, PW
        FORK ConcurrentNth, REC(1), child_1
        FORK ConcurrentNth, REC(2), child_2
        FORK ConcurrentLast, REC(3), child_3
        RETURN
.irp i, 0, 1, 2, 3
child_\i:
        mov edi, 32
1:      push 0
        push offset line_\i
        push 35
        mov eax, esp
        call RTSPutReferenceString
        add esp, 12
        dec edi
        jnz 1b
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie
.endr

        .text 2
        .balign 2, 0
.irp i, 0, 1, 2, 3
line_\i:
        .short 'c', 'h', 'i', 'l', 'd', ' ', '0' + \i, ' '
        .short 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'
        .short 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', 0x2028
.endr
        .text m0b_sub

        PROGRAM_END main
