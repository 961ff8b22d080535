// Static fork groups of 1, 2, 3 and 8 children. Each child prints its index and adds its own
// bit to the group's sum with a locked add; the parent prints the sum after the join, which
// shows that every child ran exactly once and that the parent waited for all of them.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_groups.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

.macro CHILD k, i
g\k\()c\i:
        lock add dword ptr [sum\k], 1 << \i
        PRINT s\k\()c\i
        CHILD_END PW
        ZSTRING s\k\()c\i, "g\k child \i", 1
.endm

.macro REPORT k
        PRINT s\k\()sum
        FFCALL 3, sum\k
        PRINT newline
        RETURN
        DATA
        .balign 4
sum\k:  .long 0
        CODE
        ZSTRING s\k\()sum, "g\k sum "
.endm

// k >= 2 children: First, Nth for each index in the list, Last for index k - 1.
.macro GROUP k, middle:vararg
        PROC group\k, 15
        EH_FRAME
        FORK First, REC(0), g\k\()c0, PW
        .irp i, \middle
        .ifnb \i
        FORK Nth, REC(\i), g\k\()c\i
        .endif
        .endr
        FORK Last, REC(\k - 1), g\k\()c\k\()last
        REPORT \k
        CHILD \k, 0
        .irp i, \middle
        .ifnb \i
        CHILD \k, \i
        .endif
        .endr
g\k\()c\k\()last:
        lock add dword ptr [sum\k], 1 << (\k - 1)
        PRINT s\k\()last
        CHILD_END PW
        ZSTRING s\k\()last, "g\k last child", 1
.endm

        PROC main, 6
        EH_FRAME
        LINE 1
        call group1
        call group2
        call group3
        call group8
        LINE 2
        RETURN

        // A group of one child: the parent waits with its own unit handed to the child.
        PROC group1, 15
        EH_FRAME
        FORK Only, REC(0), g1c0, PW
        REPORT 1
        CHILD 1, 0

        GROUP 2
        GROUP 3, 1
        GROUP 8, 1, 2, 3, 4, 5, 6

        ZSTRING newline, "", 1
        PROGRAM_END main
