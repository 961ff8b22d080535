// The figures of a pool through the foreign functions: a fresh sub-pool without superblocks,
// the same pool after one chunk, the free-list bytes, and the query of the pool once released.
// It sleeps half a second first: under -!5 the clock tick's first periodic dump, 10 ms after
// the start, comes before the program's lines and the next one long after its end.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "memory_inpool.mv"

.macro IN_POOL
        push 2000
        push dword ptr [pool]
        push offset figures
        mov ecx, 2
        call RTSForeignCall
.endm
.macro FIGURES
        FFCALL 3, figures
        PRINT space
        FFCALL 3, figures + 4
        PRINT space
        FFCALL 3, figures + 8
        PRINT newline
.endm

        PROC main, 6
        EH_FRAME
        LINE 1
        EV_INIT nap, 0
        FFCALL 39, half_second, nap
        mov edi, offset nap + 16
        call RTSEventWaitSingle1
        lea edi, [ebp + 0x20]
        mov eax, 100
        call RTSNewPool
        mov eax, [ebp + 0x20]
        mov [pool], eax
        LINE 2
        IN_POOL
        FIGURES
        LINE 3
        lea edi, [ebp + 0x24]
        mov eax, 100
        mov edx, [pool]
        call RTSChunkNewFromPool
        LINE 4
        IN_POOL
        FIGURES
        LINE 5
        FFCALL 2005, internal
        mov eax, [internal]
        test eax, 7
        jnz 9f
        PRINT s_internal
        LINE 6
        mov eax, [pool]
        lea edi, [ebp + 0x20]
        call RTSReleasePool
        LINE 7
        IN_POOL
        PRINT s_after
9:      LINE 8
        RETURN

        DATA
        .balign 4
pool:     .long 0
figures:  .long 7, 7, 7
internal: .long 1
half_second: .long 500
        CODE
        EVENT nap, 1
        ZSTRING space, " "
        ZSTRING newline, "", 1
        ZSTRING s_internal, "free-list bytes a multiple of 8", 1
        ZSTRING s_after, "query of a released pool returned", 1
        PROGRAM_END main
