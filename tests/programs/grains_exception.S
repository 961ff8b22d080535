// A spawned grain that ends by an exception: it keeps the exception for its waiters, who wake
// with it as their result; each of two waiters raises a copy of it again in itself and handles
// it.  The grain's record, with the exception, goes when it is doomed.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "grains_exception.mv"

        PROC main, 8
        EH_FRAME
        LINE 1
        SPAWN0 [ebp + 8], raiser
        SPAWN1 [ebp + 12], waiter, [ebp + 8]
        SPAWN1 [ebp + 16], waiter, [ebp + 8]
        GWAIT [ebp + 12]
        GWAIT [ebp + 16]
        GWAIT [ebp + 8]
        mov eax, [ebp + 8]
        cmp dword ptr [eax + 0x3c], -1
        je 9f
        PRINT s_got
        FFCALL 3, got
        PRINT newline
        DOOM [ebp + 12]
        DOOM [ebp + 16]
        DOOM [ebp + 8]
        LINE 2
        // An abort of a spinning grain: queued (its stub takes it when it is next dispatched)
        // or running (redirected to its handler).
        SPAWN0 [ebp + 8], spinner
        mov byte ptr [result], 0
        mov eax, [ebp + 8]
        mov edi, offset result
        call RTSGrainAbort
        cmp byte ptr [result], 1
        jne 9f
        GWAIT [ebp + 8]
        mov eax, [ebp + 8]
        mov eax, [eax + 0x3c]
        cmp dword ptr [eax], offset RTSExternalAbortException
        jne 9f
        PRINT s_aborted
        DOOM [ebp + 8]
        RETURN
9:      PRINT s_wrong
        RETURN

// Spins, yielding its worker, so that on one worker its creator gets on.
        PROC spinner, 6
        EH_FRAME
1:      pause
        call RTSYield
        jmp 1b

        PROC raiser, 6
        EH_FRAME
        push offset RTSEndOfEnumerationException
        mov eax, 7
        mov edx, 8
        call RTSExceptionRaise2
        .long raiser_out - (. + 4)
raiser_out:
        jmp RTSCleanupARAndPropagate106

        PROC waiter, 6
        EH_FRAME
        GWAIT [ebp + 4]
        EH_HERE waiter_caught
        call RTSGrainPropagate
waiter_caught:
        cmp dword ptr [edi], offset RTSEndOfEnumerationException
        jne 1f
        cmp dword ptr [edi + 16], 8
        jne 1f
        mov eax, [ebp + 4]
        cmp edi, [eax + 0x3c]
        je 1f
        lock inc dword ptr [got]
1:      call RTSAcknowledgeException
        RETURN

        DATA
        .balign 4
got:    .long 0
result: .byte 0
        CODE
        ZSTRING s_got, "two waiters raised their own copies: "
        ZSTRING s_aborted, "the aborted grain ended by the external abort", 1
        ZSTRING s_wrong, "the exception was not kept", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
