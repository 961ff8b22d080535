// A fork group of two that can only finish early by a steal: each child marks its arrival and
// then waits, without yielding, until the other has arrived. Whichever of the two runs first
// keeps its worker busy, so the other (or the parent's continuation that forks it) must be
// taken from that worker's queue by another worker. The wait is bounded (about a billion
// pauses), so that a run without a thief ends instead of hanging; "met" then stays below 2.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_steal.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

.macro MEETING_CHILD own, other
        mov dword ptr [\own], 1
        mov ecx, 1000000000
1:      cmp dword ptr [\other], 0
        jne 2f
        pause
        dec ecx
        jnz 1b
        jmp 3f
2:      lock inc dword ptr [met]
3:      CHILD_END PW
.endm

        PROC main, 15
        EH_FRAME
        LINE 1
        FORK First, REC(0), child0, PW
        FORK Last, REC(1), child1
        PRINT s_met
        FFCALL 3, met
        PRINT newline
        LINE 2
        RETURN
child0:
        MEETING_CHILD arrived0, arrived1
child1:
        MEETING_CHILD arrived1, arrived0

        DATA
        .balign 4
arrived0: .long 0
arrived1: .long 0
met:    .long 0
        CODE
        ZSTRING s_met, "met "
        ZSTRING newline, "", 1
        PROGRAM_END main
