// A program compiled with canaries: main's frame holds its own stack between the frame's start
// and its canaries.  Phase by phase the frame is damaged, then main spawns a watcher grain and
// spins until the watcher has run again after a yield: on one worker under time slicing that
// takes a preemption of main, and the visit that preempts it checks the canaries first.  A marker line follows each
// phase.  The spin is bounded, so a run without preemption ends too.  The frame's record is
// twice the size that its size word gives, so that a stack outside the frame can lie above
// its top, where a preemption still takes it.
#include "m0b.inc"
#include "forks.inc"
#include "grains.inc"

        SOURCE_FILE "canary_clock.mv"

#define K 10
#define TOP (1 << K)
#define TOS_CELL 0x100
#define CANARY 0x52B396AC
#define SPIN_BOUND 0xFFFFFFFF

// The watcher's end is the sign of a visit; its record is given back afterwards.
.macro SPIN_A_WHILE
        mov dword ptr [seen], 0
        SPAWN0 [watcher_handle], watcher
        mov ecx, SPIN_BOUND
1:      cmp dword ptr [seen], 0
        jne 2f
        dec ecx
        jnz 1b
2:      DOOM [watcher_handle]
.endm

        PROC main, K + 1
        EH_FRAME
        LINE 1
        call RTSEnableCanaryChecking
        mov dword ptr [ebp + 0x14], K
        mov dword ptr [ebp + TOP - 8], CANARY
        lea eax, [ebp + TOS_CELL]
        mov dword ptr [eax], CANARY
        mov [ebp + TOP - 4], eax
        // The frame holds the stack from here on.
        lea esp, [ebp + 0x200]
        LINE 2
        SPIN_A_WHILE
        PRINT s_intact
        LINE 3
        mov dword ptr [ebp + TOS_CELL], 0
        SPIN_A_WHILE
        PRINT s_tos
        LINE 4
        mov dword ptr [ebp + TOP - 4], 0x10
        SPIN_A_WHILE
        PRINT s_wild
        LINE 5
        lea eax, [ebp + TOS_CELL]
        mov dword ptr [eax], CANARY
        mov [ebp + TOP - 4], eax
        mov dword ptr [ebp + TOP - 8], 0
        SPIN_A_WHILE
        PRINT s_bos
        LINE 6
        mov dword ptr [ebp + 0x14], 0x12345678
        SPIN_A_WHILE
        PRINT s_unsized
        LINE 7
        mov dword ptr [ebp + 0x14], K
        mov dword ptr [ebp + TOP - 8], CANARY
        lea esp, [ebp + TOP + 0x200]
        SPIN_A_WHILE
        PRINT s_outside
        LINE 8
        RETURN

// A frame without a size word, so that a visit while it runs checks nothing.  The spawn may
// run the watcher at once: it yields to main first, and only its second turn is a sign.
        PROC watcher, 6
        mov dword ptr [ebp + 0x14], 0
        LINE 20
        call RTSYield
        mov dword ptr [seen], 1
        RETURN

        DATA
        .balign 4
seen:           .long 0
watcher_handle: .long 0
        CODE
        ZSTRING s_intact, "intact", 1
        ZSTRING s_tos, "tos damaged", 1
        ZSTRING s_wild, "tos pointer wild", 1
        ZSTRING s_bos, "bos damaged", 1
        ZSTRING s_unsized, "frame without size", 1
        ZSTRING s_outside, "stack outside the frame", 1
        PROGRAM_END main
