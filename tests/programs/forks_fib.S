// fib(n) with a static fork of two children at every level, against the same procedure
// called serially; both results are printed.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_fib.mv"

#define FIB_N 24

        PROC main, 6
        EH_FRAME
        LINE 1
        mov eax, FIB_N
        call fib
        mov [forked], eax
        mov eax, FIB_N
        call sfib
        mov [serial], eax
        PRINT s_forked
        FFCALL 3, forked
        PRINT newline
        PRINT s_serial
        FFCALL 3, serial
        PRINT newline
        LINE 2
        RETURN

#include "fib.inc"

        PROC sfib, 6
        EH_FRAME
        mov eax, [ebp + 4]
        cmp eax, 2
        jb 1f
        dec eax
        call sfib
        mov [ebp + 8], eax
        mov eax, [ebp + 4]
        sub eax, 2
        call sfib
        add eax, [ebp + 8]
1:      RETURN

        DATA
        .balign 4
forked: .long 0
serial: .long 0
        CODE
        ZSTRING s_forked, "forked "
        ZSTRING s_serial, "serial "
        ZSTRING newline, "", 1
        PROGRAM_END main
