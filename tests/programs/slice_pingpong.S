// Two compute-bound grains on one worker take turns through a shared word: each spins until the
// turn is its own, prints its round and passes the turn on.  Without time slicing the grain that
// runs first would spin for ever; with it, both progress and their lines alternate.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "slice_pingpong.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define ROUNDS 5

        PROC main, 6
        EH_FRAME
        LINE 1
        call pair
        PRINT s_done
        LINE 2
        RETURN

        PROC pair, 15
        EH_FRAME
        FORK ConcurrentFirst, REC(0), grain_a, PW
        FORK ConcurrentLast, REC(1), grain_b
        RETURN

// A has the even turns, B the odd ones.
.macro TAKER name, count, label, odd
\name:
1:      mov ecx, [\count]
        add ecx, ecx
        .if \odd
        inc ecx
        .endif
2:      cmp [turn], ecx
        jne 2b
        inc dword ptr [\count]
        PRINT \label
        FFCALL 3, \count
        PRINT newline
        lock inc dword ptr [turn]
        cmp dword ptr [\count], ROUNDS
        jb 1b
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie
.endm
        TAKER grain_a, count_a, s_a, 0
        TAKER grain_b, count_b, s_b, 1

        DATA
        .balign 4
turn:    .long 0
count_a: .long 0
count_b: .long 0
        CODE
        ZSTRING s_a, "A "
        ZSTRING s_b, "B "
        ZSTRING s_done, "both done", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
