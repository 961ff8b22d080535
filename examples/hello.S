// Example program: greets, then computes fib(25) with a static fork of two child grains at every
// level, so that the work spreads over all worker threads.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "hello.mv"

#define FIB_N 25
#define PW 0x40
#define R0 0x44
#define R1 0x48
#define REC0 0x800
#define REC1 0xF40

        PROC main, 6
        EH_FRAME
        LINE 1
        PRINT greeting
        LINE 2
        mov eax, FIB_N
        call fib
        mov [result], eax
        PRINT s_result
        FFCALL 3, result
        PRINT newline
        LINE 3
        RETURN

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
fib_c0:
        mov eax, [ebp + 4]
        dec eax
        call fib
        mov [ebp + R0], eax
        CHILD_END PW
fib_c1:
        mov eax, [ebp + 4]
        sub eax, 2
        call fib
        mov [ebp + R1], eax
        CHILD_END PW

        DATA
        .balign 4
result: .long 0
        CODE
        ZSTRING greeting, "Hello from MIRVALDO.", 1
        ZSTRING s_result, "fib(25) by forked grains = "
        ZSTRING newline, "", 1
        PROGRAM_END main
