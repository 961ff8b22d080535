// Three procedures of three record classes; outer calls inner three times and yields between
// the calls.  Prints "123" and a newline.  Line entries in two source files.
#include "m0b.inc"

        SOURCE_FILE "nested_calls.mv"           // file 0
        SOURCE_FILE "digits.mv"                 // file 1

        PROC main, 5
        LINE 3, 0
        call outer
        LINE 4, 0
        call RTSPutNewline
        RETURN

        PROC outer, 6
        LINE 8, 0
        mov dword ptr [ebp + 8], 1              // the counter lives in the record
again:
        LINE 9, 0
        mov eax, [ebp + 8]                      // the argument: word 1 of the callee record
        call inner
        LINE 10, 0
        call RTSYield                           // keeps only ebx, ebp and esp
        inc dword ptr [ebp + 8]
        cmp dword ptr [ebp + 8], 3
        jbe again
        LINE 11, 0
        RETURN

        PROC inner, 8, "digits.inner"
        LINE 2, 1
        mov eax, [ebp + 4]
        call RTSPutNatural                      // ecx and edx change
        RETURN

        PROGRAM_END main
