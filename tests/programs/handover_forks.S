// Exceptions handed to a parent that is busy with its own forks.  Each round forks a target,
// which queues a raiser and then one short child after another (reusing 48 records, each once
// it has ended; it yields while none is free), until the raiser's exception reaches it: in its
// code, inside a fork routine (where it continues in the routine's clone), in a yield or in the
// queue.  The target's handler waits for its children and ends; every target is counted once.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "handover_forks.mv"

#define PW 0x40
#define TPW 0x44
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define LEAVES 48
#define ROUNDS 300

        PROC main, 17
        EH_FRAME
        LINE 1
        mov dword ptr [round], 0
        // Every leaf record starts as ended.
        xor eax, eax
1:      mov dword ptr [ebp + REC(2) + 4 + eax], 0x82
        add eax, 0x800
        cmp eax, LEAVES * 0x800
        jb 1b
next_round:
        FORK Only, REC(0), target, PW
        inc dword ptr [round]
        mov eax, [round]
        cmp eax, [caught]
        jne lost
        cmp eax, ROUNDS
        jb next_round
        PRINT s_done
        PRINT newline
        RETURN
lost:
        PRINT s_lost
        FFCALL 3, round
        PRINT newline
        RETURN

// The target; the index of the next leaf record (0 to 47) lives in memory, since a yield keeps
// only ebx, ebp and esp.
target:
        EH_HERE target_caught
        FORK ConcurrentFirst, REC(1), raiser, TPW
        mov dword ptr [next], 0
        jmp 3f
1:      call RTSYield
3:      mov edi, [next]
        imul eax, edi, 0x800
        cmp dword ptr [ebp + REC(2) + 4 + eax], 0x82   // ended: free
        jne 1b
        mov dword ptr [ebp + REC(2) + 4 + eax], 0x80   // unborn again
        inc edi
        cmp edi, LEAVES
        jb 4f
        xor edi, edi
4:
        mov [next], edi
        lea ecx, [ebp + REC(2) + eax]
        mov [ecx + 0x10], ebp
        lea esi, [ebp + TPW]
        mov edi, offset leaf
        call RTSForkConcurrentNthStaticGranule
        jmp 3b
target_caught:
        cmp dword ptr [edi], offset RTSEndOfEnumerationException
        jne wrong
        call RTSAcknowledgeException
        call RTSAbortStaticChildrenEnd
        lock inc dword ptr [caught]
        CHILD_END PW
wrong:
        EH_FRAME
        PRINT s_wrong
        CHILD_END PW

leaf:
        CHILD_END TPW

raiser:
        mov ecx, [round]
        and ecx, 63
        shl ecx, 6
        inc ecx
1:      pause
        dec ecx
        jnz 1b
        RAISE_TO_PARENT RTSEndOfEnumerationException, TPW, to_parent
        EH_FRAME

        DATA
        .balign 4
round: .long 0
caught: .long 0
next: .long 0
        CODE
        ZSTRING s_done, "every target got the exception once"
        ZSTRING s_lost, "a target lost or caught twice in round "
        ZSTRING s_wrong, "wrong exception", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
