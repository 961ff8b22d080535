// Foreign calls from compiled code: strings and integers on the console, the dispatch of
// argument words in order, an unassigned number, and the program's own exit status.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "ffi_hello.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        PRINT hello
        FFCALL 3, minus42
        PRINT newline
        FFCALL 3, zero
        PRINT newline
        // LOWORD and HIWORD change the word in place.
        mov dword ptr [word1], 0x12345678
        mov dword ptr [word2], 0x12345678
        FFCALL 23, word1
        FFCALL 24, word2
        FFCALL 3, word1
        PRINT newline
        FFCALL 3, word2
        PRINT newline
        // Number 60 has no handler of its own: it copies the first word to the second.
        FFCALL 60, seventyseven, copy
        FFCALL 3, copy
        PRINT newline
        PRINT empty
        FFCALL 54, status
        LINE 2
        RETURN

        DATA
        .balign 4
minus42: .long -42
zero:   .long 0
word1:  .long 0
word2:  .long 0
seventyseven: .long 77
copy:   .long 0
status: .long 1234567
        ZSTRING hello, "hello", 1
        ZSTRING newline, "", 1
        ZSTRING empty, ""
        CODE

        PROGRAM_END main
