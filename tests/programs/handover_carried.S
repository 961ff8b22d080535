// A queued child that carries a sibling's unit raises.  Main forks a raiser (queued on one
// worker) and a quick last child; the quick child ends first and, on the same worker, hands its
// unit to the queued raiser and runs it.  The raiser's exception reaches main at its join
// point's handler, and the wait for the children that follows must find none left: the unit the
// raiser carried was given up with its own.  Twenty rounds.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "handover_carried.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

        PROC main, 15
        EH_FRAME
        LINE 1
        mov dword ptr [rounds], 20
next_round:
        FORK First, REC(0), raiser, PW
        FORK Last, REC(1), quick
        .byte 0xB8                                      // the join point: its handler's address
        .long join_handler
        jmp wrong
join_handler:
        cmp dword ptr [edi], offset RTSEndOfEnumerationException
        jne wrong
        call RTSAcknowledgeException
        call RTSAbortStaticChildrenEnd
        inc dword ptr [caught]
        dec dword ptr [rounds]
        jnz next_round
        PRINT s_done
        FFCALL 3, caught
        PRINT s_newline
        RETURN
wrong:
        EH_FRAME
        PRINT s_wrong
        RETURN

raiser:
        RAISE_TO_PARENT RTSEndOfEnumerationException, PW, to_parent

quick:
        CHILD_END PW

        DATA
        .balign 4
rounds: .long 0
caught: .long 0
        CODE
        ZSTRING s_done, "join handler got the raiser's exception in every round: "
        ZSTRING s_newline, "", 1
        ZSTRING s_wrong, "wrong", 1
        PROGRAM_END main
