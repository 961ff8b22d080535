// Aborts of static children.
//   group 1: two children spin in compiled code; a third aborts both and ends.  Queued targets
//            take the abort when next dispatched, running ones are redirected to their handler.
//            Each handler acknowledges, counts and ends the child; the parent prints the count.
//   group 2: a child opens a delay-abort region and aborts itself: the abort stays pending until
//            the region is left, and is then delivered with abort word 0x14D.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "aborts.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define ABORT_WORD dword ptr [ebx + 0x18]

        PROC main, 15
        EH_FRAME
        LINE 1
        FORK First, REC(0), spinner, PW
        FORK Nth, REC(1), spinner
        FORK Last, REC(2), aborter
        PRINT s_caught
        FFCALL 3, caught
        PRINT newline
        LINE 2
        FORK Only, REC(0), self_aborter, PW
        RETURN

spinner:
        EH_HERE spinner_caught
1:      pause
        jmp 1b
spinner_caught:
        EH_FRAME
        call RTSAcknowledgeException
        lock inc dword ptr [caught]
        CHILD_END PW

aborter:
        lea edi, [ebp + REC(0)]
        call RTSAbortStaticChild
        lea edi, [ebp + REC(1)]
        call RTSAbortStaticChild
        CHILD_END PW

self_aborter:
        EH_HERE self_wrong
        add ABORT_WORD, 0x100
        mov edi, ebx
        call RTSAbortStaticChild
        cmp ABORT_WORD, 0x005
        jne self_wrong
        PRINT s_pending
        EH_HERE self_caught
        call RTSExitDelayAbortRegion
self_caught:
        cmp ABORT_WORD, 0x14D
        jne self_wrong
        cmp dword ptr [edi], offset RTSInternalAbortException
        jne self_wrong
        PRINT s_delivered
        call RTSAcknowledgeException
        CHILD_END PW
self_wrong:
        EH_FRAME
        PRINT s_wrong
        CHILD_END PW

        DATA
        .balign 4
caught: .long 0
        CODE
        ZSTRING s_caught, " caught "
        ZSTRING s_pending, "pending inside the region", 1
        ZSTRING s_delivered, "delivered at the region's exit", 1
        ZSTRING s_wrong, "wrong abort word", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
