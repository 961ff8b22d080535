// Example program: greets, then computes fib(25) with a static fork of two child grains at every
// level, so that the work spreads over all worker threads.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "hello.mv"

#define FIB_N 25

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

#include "fib.inc"

        DATA
        .balign 4
result: .long 0
        CODE
        ZSTRING greeting, "Hello from MIRVALDO.", 1
        ZSTRING s_result, "fib(25) by forked grains = "
        ZSTRING newline, "", 1
        PROGRAM_END main
