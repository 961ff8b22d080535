// Static forks, events and aborts under load, ROUNDS times in one run: fib(n) by a fork of two
// children at every level, its result checked; a child that waits for an event which its spinning
// sibling signals; then a group of two spinning children that a third aborts, each abort caught.  Run on many workers with a short time slice, the preemptions, the trims of
// the clock tick, the interruption of running grains and the stealing all meet.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "slice_stress.mv"

#define FIB_N 24
#define FIB_RESULT 46368
#define ROUNDS 50

        PROC main, 6
        EH_FRAME
        LINE 1
        mov dword ptr [ebp + 8], ROUNDS
1:      mov eax, FIB_N
        call fib
        cmp eax, FIB_RESULT
        je 2f
        inc dword ptr [wrong]
2:      call event_round
        call abort_round
        inc dword ptr [rounds]
        dec dword ptr [ebp + 8]
        jnz 1b
        PRINT s_rounds
        FFCALL 3, rounds
        PRINT s_wrong
        FFCALL 3, wrong
        PRINT s_caught
        FFCALL 3, caught
        PRINT s_signalled
        FFCALL 3, signalled
        PRINT newline
        LINE 2
        RETURN

// fib as in fib.inc, with a short spin in each child before it recurses: a stretch where the
// child runs in compiled code on its parent's frame, where a preemption can take it.
#define PW 0x40
#define R0 0x44
#define R1 0x48
#define REC0 0x800
#define REC1 0xF40
#define SPIN 300

        PROC fib, 12
        EH_FRAME
        mov eax, [ebp + 4]
        cmp eax, 2
        jb 1f
        FORK First, REC0, fib_c0, PW
        FORK Last, REC1, fib_c1
        mov eax, [ebp + R0]
        add eax, [ebp + R1]
1:      RETURN
.irp c, 0, 1
fib_c\c:
        mov ecx, SPIN
2:      dec ecx
        jnz 2b
        mov eax, [ebp + 4]
        sub eax, 1 + \c
        call fib
        mov [ebp + R0 + 4 * \c], eax
        CHILD_END PW
.endr

#define APW 0x40
#define AREC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

// The waiter blocks (or finds the event signalled); the signaller spins first, then signals 1.
        PROC event_round, 13
        EH_FRAME
        EV_INIT ev, 0
        FORK First, AREC(0), signaller, APW
        FORK Last, AREC(1), waiter
        RETURN
signaller:
        mov ecx, SPIN
4:      dec ecx
        jnz 4b
        mov edi, offset ev + 16
        mov eax, 1
        call RTSEventSignal1
        CHILD_END APW
waiter:
        mov edi, offset ev + 16
        call RTSEventWaitSingle1
        lock add dword ptr [signalled], eax
        CHILD_END APW

// Two children spin in compiled code until a third aborts them; each handler counts its abort.
        PROC abort_round, 15
        EH_FRAME
        FORK First, AREC(0), spinner, APW
        FORK Nth, AREC(1), spinner
        FORK Last, AREC(2), aborter
        RETURN
spinner:
        EH_HERE spinner_caught
3:      pause
        jmp 3b
spinner_caught:
        EH_FRAME
        call RTSAcknowledgeException
        lock inc dword ptr [caught]
        CHILD_END APW
aborter:
        lea edi, [ebp + AREC(0)]
        call RTSAbortStaticChild
        lea edi, [ebp + AREC(1)]
        call RTSAbortStaticChild
        CHILD_END APW

        DATA
        .balign 4
rounds: .long 0
wrong:  .long 0
caught: .long 0
signalled: .long 0
        CODE
        EVENT ev, 1
        ZSTRING s_rounds, "rounds "
        ZSTRING s_wrong, " wrong "
        ZSTRING s_caught, " caught "
        ZSTRING s_signalled, " signalled "
        ZSTRING newline, "", 1
        PROGRAM_END main
