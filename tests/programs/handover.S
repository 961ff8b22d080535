// Exceptions that leave static children.
//   queued or running parent: a concurrent child raises while its parent has yielded to it (on
//       one worker the parent waits in the queue behind the child) or spins on another worker;
//       the parent's handler gets the child's exception, the child's unit of the count is given
//       back, and the wait for the children ends at once.
//   waiting parent: the last child raises while its parent waits at the join; the parent goes
//       to its join point's handler, aborts the other child (which spins), waits for it, and its
//       exception is dropped since the parent already handles one.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "handover.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define ABORT_WORD dword ptr [ebx + 0x18]

        PROC main, 15
        EH_FRAME
        LINE 1
        FORK ConcurrentFirst, REC(0), raiser, PW
        EH_HERE parent_caught
        call RTSYield
1:      pause
        jmp 1b
parent_caught:
        EH_FRAME
        cmp dword ptr [edi], offset RTSEndOfEnumerationException
        jne wrong
        PRINT s_parent
        call RTSAcknowledgeException
        call RTSAbortStaticChildrenEnd
        PRINT s_ended
        LINE 2
        FORK First, REC(0), spinner, PW
        FORK Last, REC(1), raiser
        .byte 0xB8                                      // the join point: its handler's address
        .long join_handler
        jmp wrong
join_handler:
        cmp dword ptr [edi], offset RTSEndOfEnumerationException
        jne wrong
        test ABORT_WORD, 0x20
        jz wrong
        PRINT s_join
        call RTSAcknowledgeException
        lea edi, [ebp + REC(0)]
        call RTSAbortStaticChild
        call RTSAbortStaticChildrenEnd
        test ABORT_WORD, 0x20
        jnz wrong
        PRINT s_ended
        RETURN
wrong:
        EH_FRAME
        PRINT s_wrong
        RETURN

raiser:
        RAISE_TO_PARENT RTSEndOfEnumerationException, PW, to_parent

spinner:
        EH_HERE to_parent
1:      pause
        jmp 1b
        EH_FRAME

        DATA
        .balign 4
        CODE
        ZSTRING s_parent, "parent got the child's exception", 1
        ZSTRING s_join, "join handler got it", 1
        ZSTRING s_ended, "children ended", 1
        ZSTRING s_wrong, "wrong", 1
        PROGRAM_END main
