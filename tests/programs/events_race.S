// Signals that store nothing (RTSEventSignal0) racing the registration of two-word and N-word
// multiple waits: a signal that takes the waiter's token while it registers must end its wait
// at once, since the waiter's re-check cannot see a value; otherwise the waiter would block with
// no node left in the signalled ring and the run would hang. Two signallers, one per event,
// keep the second event's lock busy while the waiter registers there after the first.
// 2000 rounds, half of each form.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "events_race.mv"

#define ROUNDS 2000

        PROC main, 8
        EH_FRAME
        LINE 1
        mov dword ptr [ebp + 20], ROUNDS
1:      EV_INIT e1, 0
        EV_INIT e2, 0
        mov dword ptr [woken], 0
        mov eax, [ebp + 20]
        and eax, 1
        mov [form], eax
        SPAWN0 [ebp + 8], waiter
        mov esi, offset e1 + 16
        SPAWN1 [ebp + 12], signaller, esi
        mov esi, offset e2 + 16
        SPAWN1 [ebp + 16], signaller, esi
        GWAIT [ebp + 8]
        GWAIT [ebp + 12]
        GWAIT [ebp + 16]
        DOOM [ebp + 8]
        DOOM [ebp + 12]
        DOOM [ebp + 16]
        inc dword ptr [rounds]
        dec dword ptr [ebp + 20]
        jnz 1b
        PRINT s_rounds
        PUTWORD rounds
        RETURN

        PROC waiter, 6
        EH_FRAME
        NODES 2
        NODE 0, e2
        NODE 1, e1
        cmp dword ptr [form], 0
        jne 1f
        call RTSEventWaitStaticMultiple2
        jmp 2f
1:      call RTSEventWaitStaticMultipleN
2:      mov dword ptr [woken], 1
        RETURN

// eax = the value words of the event to signal.
        PROC signaller, 6
        EH_FRAME
1:      mov edi, [ebp + 4]
        call RTSEventSignal0
        cmp dword ptr [woken], 0
        jne 2f
        call RTSYield
        jmp 1b
2:      RETURN

        DATA
        .balign 4
woken:  .long 0
form:   .long 0
rounds: .long 0
        CODE
        EVENT e1, 2
        EVENT e2, 2
        ZSTRING s_rounds, "rounds "
        ZSTRING newline, "", 1
        PROGRAM_END main
