// Static forks under load: fib(n) by a fork of two children at every level, ROUNDS times in one
// run, each result checked.  Run on many workers with a short time slice, the preemptions, the
// trims of the clock tick and the stealing all meet.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "slice_stress.mv"

#define FIB_N 24
#define FIB_RESULT 46368
#define ROUNDS 50

        PROC main, 6
        EH_FRAME
        LINE 1
        mov dword ptr [ebp + 8], ROUNDS
1:      mov eax, FIB_N
        call fib
        cmp eax, FIB_RESULT
        je 2f
        inc dword ptr [wrong]
2:      inc dword ptr [rounds]
        dec dword ptr [ebp + 8]
        jnz 1b
        PRINT s_rounds
        FFCALL 3, rounds
        PRINT s_wrong
        FFCALL 3, wrong
        PRINT newline
        LINE 2
        RETURN

// fib as in fib.inc, with a short spin in each child before it recurses: a stretch where the
// child runs in compiled code on its parent's frame, where a preemption can take it.
#define PW 0x40
#define R0 0x44
#define R1 0x48
#define REC0 0x800
#define REC1 0xF40
#define SPIN 300

        PROC fib, 12
        EH_FRAME
        mov eax, [ebp + 4]
        cmp eax, 2
        jb 1f
        FORK First, REC0, fib_c0, PW
        FORK Last, REC1, fib_c1
        mov eax, [ebp + R0]
        add eax, [ebp + R1]
1:      RETURN
.irp c, 0, 1
fib_c\c:
        mov ecx, SPIN
2:      dec ecx
        jnz 2b
        mov eax, [ebp + 4]
        sub eax, 1 + \c
        call fib
        mov [ebp + R0 + 4 * \c], eax
        CHILD_END PW
.endr

        DATA
        .balign 4
rounds: .long 0
wrong:  .long 0
        CODE
        ZSTRING s_rounds, "rounds "
        ZSTRING s_wrong, " wrong "
        ZSTRING newline, "", 1
        PROGRAM_END main
