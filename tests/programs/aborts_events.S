// Aborts of grains blocked on events: one child in a single wait, one in a static multiple wait
// over two events, none of them ever signalled.  A third child waits until both have announced
// their waits (yielding, so that on one worker they block first), then aborts them.  Each leaves
// its wait with the stack as the wait would have left it, and its handler counts it.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "aborts_events.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

        PROC main, 15
        EH_FRAME
        LINE 1
        EV_INIT ev1, 0
        EV_INIT ev2, 0
        EV_INIT ev3, 0
        FORK First, REC(0), single_waiter, PW
        FORK Nth, REC(1), multiple_waiter
        FORK Last, REC(2), aborter
        PRINT s_caught
        FFCALL 3, caught
        PRINT newline
        LINE 2
        // The rings are empty again: a signal wakes nobody, and a later wait returns at once.
        mov edi, offset ev1 + 16
        mov eax, 5
        call RTSEventSignal1
        mov edi, offset ev1 + 16
        call RTSEventWaitSingle1
        mov [w0], eax
        PRINT s_after
        PUTWORD w0
        RETURN

single_waiter:
        lock inc dword ptr [announced]
        mov [sp_single], esp
        mov edi, offset ev1 + 16
        EH_HERE single_caught
        call RTSEventWaitSingle1
single_caught:
        cmp esp, [sp_single]
        jne wrong
        call RTSAcknowledgeException
        lock inc dword ptr [caught]
        CHILD_END PW

multiple_waiter:
        lock inc dword ptr [announced]
        mov [sp_multiple], esp
        NODES 2
        NODE 0, ev2
        NODE 1, ev3
        xor eax, eax
        EH_HERE multiple_caught
        call RTSEventWaitStaticMultiple1
multiple_caught:
        cmp esp, [sp_multiple]
        jne wrong
        call RTSAcknowledgeException
        lock inc dword ptr [caught]
        CHILD_END PW

aborter:
1:      cmp dword ptr [announced], 2
        je 2f
        call RTSYield
        jmp 1b
2:      lea edi, [ebp + REC(0)]
        call RTSAbortStaticChild
        lea edi, [ebp + REC(1)]
        call RTSAbortStaticChild
        CHILD_END PW

wrong:
        PRINT s_wrong
        CHILD_END PW

        EVENT ev1, 1
        EVENT ev2, 1
        EVENT ev3, 1
        DATA
        .balign 4
announced: .long 0
caught: .long 0
sp_single: .long 0
sp_multiple: .long 0
w0: .long 0
        CODE
        ZSTRING s_caught, " caught "
        ZSTRING s_after, "after the aborts a signal still reaches a wait: "
        ZSTRING s_wrong, "stack left unbalanced", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
