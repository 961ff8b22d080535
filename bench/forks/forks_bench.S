// fib(n) by static forks at every level against the same procedure called serially, each
// timed with the clock foreign function; prints n, the two results and the milliseconds (the
// best of several forked rounds).
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_bench.mv"

#define FIB_N 32
#define ROUNDS 8

// eax = milliseconds of the day from the clock record.
.macro NOW
        FFCALL 50, clock
        movzx eax, word ptr [clock + 12]
        imul eax, eax, 60
        movzx ecx, word ptr [clock + 14]
        add eax, ecx
        imul eax, eax, 60
        movzx ecx, word ptr [clock + 16]
        add eax, ecx
        imul eax, eax, 1000
        movzx ecx, word ptr [clock + 18]
        add eax, ecx
.endm

        PROC main, 6
        EH_FRAME
        LINE 1
        NOW
        mov [t0], eax
        mov eax, FIB_N
        call sfib
        mov [serial], eax
        NOW
        mov [t1], eax
        // Forked rounds: idle workers may be deep in their spin or sleep phase when the first
        // round starts, so the best round is reported.
        mov dword ptr [forked_ms], 0x7FFFFFFF
        mov dword ptr [ebp + 0x20], ROUNDS
2:      NOW
        mov [t2], eax
        mov eax, FIB_N
        call fib
        mov [forked], eax
        NOW
        sub eax, [t2]
        cmp eax, [forked_ms]
        jae 3f
        mov [forked_ms], eax
3:      dec dword ptr [ebp + 0x20]
        jnz 2b
        mov eax, [t1]
        sub eax, [t0]
        mov [serial_ms], eax
        PRINT s_n
        FFCALL 3, n
        PRINT s_serial
        FFCALL 3, serial
        PRINT s_ms
        FFCALL 3, serial_ms
        PRINT s_forked
        FFCALL 3, forked
        PRINT s_ms
        FFCALL 3, forked_ms
        PRINT newline
        LINE 2
        RETURN

#include "fib.inc"

        // The same procedure with the same record class, calling instead of forking.
        PROC sfib, 12
        EH_FRAME
        mov eax, [ebp + 4]
        cmp eax, 2
        jb 1f
        dec eax
        call sfib
        mov [ebp + R0], eax
        mov eax, [ebp + 4]
        sub eax, 2
        call sfib
        add eax, [ebp + R0]
1:      RETURN

        DATA
        .balign 4
n:      .long FIB_N
t0:     .long 0
t1:     .long 0
t2:     .long 0
serial: .long 0
forked: .long 0
serial_ms: .long 0
forked_ms: .long 0
clock:  .fill 10, 2, 0
        CODE
        ZSTRING s_n, "fib "
        ZSTRING s_serial, " serial "
        ZSTRING s_forked, " forked "
        ZSTRING s_ms, " ms "
        ZSTRING newline, "", 1
        PROGRAM_END main
