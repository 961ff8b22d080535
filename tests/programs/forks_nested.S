// A nested fork: one child of the outer group forks a group of its own in a procedure that it
// calls, and reports only after its own children have ended.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_nested.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

        PROC main, 6
        EH_FRAME
        LINE 1
        call outer
        LINE 2
        RETURN

        PROC outer, 14
        EH_FRAME
        FORK First, REC(0), outer_a, PW
        FORK Last, REC(1), outer_b
        PRINT s_outer
        FFCALL 3, outer_sum
        PRINT newline
        PRINT s_inner
        FFCALL 3, inner_sum
        PRINT newline
        RETURN
outer_a:
        call inner
        lock add dword ptr [outer_sum], 1
        PRINT s_a_done
        CHILD_END PW
outer_b:
        lock add dword ptr [outer_sum], 2
        CHILD_END PW

        PROC inner, 14
        EH_FRAME
        FORK First, REC(0), inner_0, PW
        FORK Nth, REC(1), inner_1
        FORK Last, REC(2), inner_2
        RETURN
.irp i, 0, 1, 2
inner_\i:
        lock add dword ptr [inner_sum], 1 << \i
        PRINT s_inner_\i
        CHILD_END PW
        ZSTRING s_inner_\i, "inner child \i", 1
.endr

        DATA
        .balign 4
outer_sum: .long 0
inner_sum: .long 0
        CODE
        ZSTRING s_a_done, "outer child A done", 1
        ZSTRING s_outer, "outer sum "
        ZSTRING s_inner, "inner sum "
        ZSTRING newline, "", 1
        PROGRAM_END main
