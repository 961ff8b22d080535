// A chunk freed twice, the second time from a nested procedure: the free reports a disaster
// whose backtrace names both procedures.
#include "m0b.inc"
#include "forks.inc"
        SOURCE_FILE "double_free.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        PRINT s_before
        LINE 2
        lea edi, [ebp + 0x20]
        mov eax, 24
        call RTSChunkNew
        LINE 3
        mov edx, [ebp + 0x20]
        call release_twice
        LINE 4
        RETURN

        PROC release_twice, 6
        EH_FRAME
        LINE 10
        mov [ebp + 0x24], edx
        lea edi, [ebp + 0x20]
        mov eax, edx
        mov ecx, 24
        call RTSChunkFree
        LINE 11
        lea edi, [ebp + 0x20]
        mov eax, [ebp + 0x24]
        mov ecx, 24
        call RTSChunkFree
        LINE 12
        RETURN

        ZSTRING s_before, "before the double free", 1
        PROGRAM_END main
