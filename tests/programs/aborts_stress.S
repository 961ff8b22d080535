// 10,000 aborts racing with the ends of their targets and with the signals that wake them.
// Each round forks a worker, which waits on an event and then ends, and an aborter, which
// signals that event and aborts the worker (in the other order every second round).  Every
// worker is counted exactly once: as completed when it ended normally, as aborted when its
// handler caught the abort.  The parent checks the sum after every round.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "aborts_stress.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define ROUNDS 10000

        PROC main, 15
        EH_FRAME
        LINE 1
        mov dword ptr [round], 0
next_round:
        EV_INIT ev, 0
        FORK First, REC(0), worker, PW
        FORK Last, REC(1), aborter
        inc dword ptr [round]
        mov eax, [completed]
        add eax, [aborted]
        cmp eax, [round]
        jne lost
        cmp dword ptr [round], ROUNDS
        jb next_round
        PRINT s_done
        FFCALL 3, round
        PRINT newline
        RETURN
lost:
        PRINT s_lost
        FFCALL 3, round
        PRINT newline
        RETURN

worker:
        EH_HERE worker_caught
        mov edi, offset ev + 16
        call RTSEventWaitSingle1
        lock inc dword ptr [completed]
        EH_HERE late_caught
        CHILD_END PW
worker_caught:
        call RTSAcknowledgeException
        lock inc dword ptr [aborted]
        CHILD_END PW
late_caught:
        call RTSAcknowledgeException
        CHILD_END PW
        EH_FRAME

aborter:
        test dword ptr [round], 1
        jnz 1f
        call signal
        lea edi, [ebp + REC(0)]
        call RTSAbortStaticChild
        CHILD_END PW
1:      lea edi, [ebp + REC(0)]
        call RTSAbortStaticChild
        call signal
        CHILD_END PW
signal:
        mov edi, offset ev + 16
        mov eax, 1
        call RTSEventSignal1
        ret

        EVENT ev, 1
        DATA
        .balign 4
round: .long 0
completed: .long 0
aborted: .long 0
        CODE
        ZSTRING s_done, "rounds, every grain counted once: "
        ZSTRING s_lost, "a grain lost or counted twice in round "
        ZSTRING newline, "", 1
        PROGRAM_END main
