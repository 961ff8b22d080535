// A concurrent group of four: every child but the last is queued and the parent goes on after
// each fork; the last child runs at once and the parent waits for all four.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_concurrent.mv"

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
        PRINT s_p0
        FORK ConcurrentNth, REC(1), child_1
        PRINT s_p1
        FORK ConcurrentNth, REC(2), child_2
        PRINT s_p2
        FORK ConcurrentLast, REC(3), child_3
        PRINT s_sum
        FFCALL 3, sum
        PRINT newline
        RETURN
.irp i, 0, 1, 2, 3
child_\i:
        lock add dword ptr [sum], 1 << \i
        PRINT s_c\i
        jmp die_\i
        ZSTRING s_c\i, "child \i", 1
die_\i:
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie
.endr

        DATA
        .balign 4
sum:    .long 0
        CODE
        ZSTRING s_p0, "parent after 0", 1
        ZSTRING s_p1, "parent after 1", 1
        ZSTRING s_p2, "parent after 2", 1
        ZSTRING s_sum, "sum "
        ZSTRING newline, "", 1
        PROGRAM_END main
