// Aborts that find their target inside its own forks and joins.  Each round forks a target,
// which forks one short child after another, and an aborter, which waits a little longer every
// round and aborts the target.  The abort reaches the target in its code, in a fork routine
// (where it continues in the routine's clone), while it waits at a join, or as the join resumes
// it; every way the target's handler runs once, aborts its child and waits for it.  A child
// that a fork's clone undid never ran and is left dead: the handler counts those.  Rounds go
// on until one such undone fork has been seen, or up to a limit.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "aborts_forks.mv"

#define PW 0x40
#define TPW 0x44
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define LEAF REC(2)
#define MIN_ROUNDS 300
#define MAX_ROUNDS 5000

        PROC main, 15
        EH_FRAME
        LINE 1
        mov dword ptr [round], 0
next_round:
        FORK First, REC(0), target, PW
        FORK Last, REC(1), aborter
        inc dword ptr [round]
        mov eax, [round]
        cmp eax, [caught]
        jne lost
        cmp eax, MIN_ROUNDS
        jb next_round
        cmp dword ptr [undone], 0
        jne done
        cmp eax, MAX_ROUNDS
        jb next_round
done:
        PRINT s_done
        cmp dword ptr [undone], 0
        je 1f
        PRINT s_undone
1:      PRINT newline
        RETURN
lost:
        PRINT s_lost
        FFCALL 3, round
        PRINT newline
        RETURN

// The target: its inner group's count starts at its own unit.
target:
        EH_HERE target_early
        mov dword ptr [ebx + 8], 1
        // The leaf's record is unborn before the handler that aborts it can run: in the first
        // rounds it is fresh stack, whose state word 0 would name a grain running on worker 0.
        mov dword ptr [ebp + LEAF + 4], 0x80
        EH_HERE target_caught
1:      mov dword ptr [ebp + LEAF + 4], 0x80           // unborn again
        mov dword ptr [leaf_ran], 0
        FORK Only, LEAF, leaf, TPW
        .byte 0xB8                                      // the join point: its handler's address
        .long target_caught
        jmp 1b
target_early:
        call RTSAcknowledgeException
        lock inc dword ptr [caught]
        CHILD_END PW
target_caught:
        cmp dword ptr [edi], offset RTSInternalAbortException
        jne wrong
        // Dead without having run: the fork's clone undid it.
        cmp dword ptr [ebp + LEAF + 4], 0x82
        jne 2f
        cmp dword ptr [leaf_ran], 0
        jne 2f
        lock inc dword ptr [undone]
2:      call RTSAcknowledgeException
        lea edi, [ebp + LEAF]
        call RTSAbortStaticChild
        call RTSAbortStaticChildrenEnd
        lock inc dword ptr [caught]
        CHILD_END PW
wrong:
        EH_FRAME
        PRINT s_wrong
        CHILD_END PW

leaf:
        EH_HERE leaf_caught
        mov dword ptr [leaf_ran], 1
        CHILD_END TPW
leaf_caught:
        call RTSAcknowledgeException
        mov dword ptr [leaf_ran], 1
        CHILD_END TPW
        EH_FRAME

aborter:
        mov ecx, [round]
        and ecx, 255
        shl ecx, 4
        inc ecx
1:      pause
        dec ecx
        jnz 1b
        lea edi, [ebp + REC(0)]
        call RTSAbortStaticChild
        CHILD_END PW

        DATA
        .balign 4
round: .long 0
caught: .long 0
undone: .long 0
leaf_ran: .long 0
        CODE
        ZSTRING s_done, "every target caught once"
        ZSTRING s_undone, ", a fork undone by its parent's abort"
        ZSTRING s_lost, "a target lost or caught twice in round "
        ZSTRING s_wrong, "wrong exception", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
