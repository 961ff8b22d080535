// A program for debugging sessions: main calls a small procedure twice (lines 10 and 11), then
// computes fib(FIB_N) with static forks on every worker (fib has no line entries, so step
// breakpoints stop only in main and tick) and prints the result and the number of ticks.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "debuggee_fork.mv"

#define FIB_N 30

        PROC main, 6
        EH_FRAME
        LINE 1
        nop
        LINE 2
        call tick
        LINE 3
        call tick
        LINE 4
        mov eax, FIB_N
        call fib
        mov [forked], eax
        LINE 5
        PRINT s_forked
        FFCALL 3, forked
        PRINT newline
        PRINT s_ticks
        FFCALL 3, ticks
        PRINT newline
        LINE 6
        RETURN

        PROC tick, 6
        LINE 10
        inc dword ptr [ticks]
        LINE 11
        RETURN

#include "fib.inc"

        DATA
        .balign 4
forked: .long 0
ticks:  .long 0
        CODE
        ZSTRING s_forked, "forked "
        ZSTRING s_ticks, "ticks "
        ZSTRING newline, "", 1
        PROGRAM_END main
