// Teams of grains: status symbols of a new, a busy and an aborted team; 100 drafted members
// summing into one counter, waited for singly and, in a second round, in a static multiple wait
// beside an event that is never signalled; a multiple wait on three teams of which one is done;
// a draft into a finished team; a discharge of the only member; recruits of a blocked and of a
// yielding grain; an abort of members blocked on an event (the wait ends only once they are
// gone); a member that raises, which aborts the others and leaves the team its exception, which
// the waiter raises again; a reset while a member waits; reset and destroy.  The same on any
// number of workers.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "teams.mv"

#define CELL(i) (0x10 + 4 * (i))
#define MEMBER_STACK 2000

.macro TEAM label
        .text 2
        .balign 4
\label:
        .fill 8, 4, 0
        .text m0b_sub
.endm

// Draft one member of \team running \proc with the argument \arg; the result byte to byte0.
.macro DRAFT1 team, proc, arg
        push offset \team
        push 0
        push offset \proc
        push \arg
        mov eax, MEMBER_STACK
        mov edi, offset byte0
        call RTSTeamDraft1
        add esp, 16
.endm

.macro INSPECT team
        mov eax, offset \team
        call RTSTeamInspect
        mov [w0], eax
        PRINT s_status
        PUTWORD w0
.endm

.macro TWAIT team
        mov edi, offset \team + 12
        call RTSTeamEventWaitSingle
.endm

.macro TRYWAIT team
        mov edi, offset \team + 12
        call RTSTeamEventTryWait
        setz al
        movzx eax, al
        mov [w0], eax
        PRINT s_done
        PUTWORD w0
.endm

.macro PUTBYTE0
        movzx eax, byte ptr [byte0]
        mov [w0], eax
        PUTWORD w0
.endm

        PROC main, 10
        EH_FRAME
        LINE 1
        mov edi, offset t1
        call RTSTeamInitialize
        INSPECT t1
        TRYWAIT t1
        // Without an exception the propagate returns.
        mov eax, offset t1
        call RTSTeamPropagate
        LINE 2
        // 100 members add their numbers.
        mov dword ptr [ebp + CELL(0)], 1
1:      DRAFT1 t1, adder, [ebp + CELL(0)]
        cmp byte ptr [byte0], 1
        jne wrong
        inc dword ptr [ebp + CELL(0)]
        cmp dword ptr [ebp + CELL(0)], 100
        jbe 1b
        TWAIT t1
        cmp eax, offset t1
        jne wrong
        PRINT s_sum
        PUTWORD sum
        INSPECT t1
        TRYWAIT t1
        LINE 3
        // Again, waited in a static multiple wait beside an event.
        EV_INIT ev1, 0
        mov dword ptr [sum], 0
        mov dword ptr [ebp + CELL(0)], 1
1:      DRAFT1 t1, adder, [ebp + CELL(0)]
        inc dword ptr [ebp + CELL(0)]
        cmp dword ptr [ebp + CELL(0)], 100
        jbe 1b
        NODES 2
        mov dword ptr [esp + 4], offset t1 + 12
        mov dword ptr [esp + 20], offset ev1
        call RTSTeamEventWaitStaticMultiple
        cmp eax, offset t1
        jne wrong
        PRINT s_sum
        PUTWORD sum
        LINE 4
        // Three teams, the middle one done: returned without blocking.
        mov edi, offset t2
        call RTSTeamInitialize
        mov edi, offset t3
        call RTSTeamInitialize
        EV_INIT ev2, 0
        DRAFT1 t2, event_waiter, 0
        DRAFT1 t3, event_waiter, 0
        NODES 3
        mov dword ptr [esp + 4], offset t2 + 12
        mov dword ptr [esp + 20], offset t1 + 12
        mov dword ptr [esp + 36], offset t3 + 12
        call RTSTeamEventWaitStaticMultiple
        cmp eax, offset t1
        jne wrong
        PRINT s_first_done
        INSPECT t2
        // A reset while a member waits keeps the team busy.
        mov eax, offset t2
        call RTSTeamReset
        INSPECT t2
        mov edi, offset ev2 + 16
        mov eax, 1
        call RTSEventSignal1
        TWAIT t2
        TWAIT t3
        INSPECT t3
        LINE 5
        // An abort of an empty team finishes it; a draft into it creates nothing.
        mov eax, offset t2
        mov edi, offset byte0
        call RTSTeamAbort
        INSPECT t2
        DRAFT1 t2, adder, 1000
        PRINT s_draft
        PUTBYTE0
        mov eax, offset t2
        call RTSTeamReset
        INSPECT t2
        LINE 6
        // Discharge of the only member, a recruited grain blocked on an event.
        EV_INIT ev3, 0
        SPAWN0 [ebp + CELL(1)], plain_waiter
        mov eax, [ebp + CELL(1)]
        mov edx, offset t2
        mov edi, offset byte0
        call RTSTeamRecruit
        PRINT s_recruit
        PUTBYTE0
        INSPECT t2
        // A grain of another team is refused.
        mov eax, [ebp + CELL(1)]
        mov edx, offset t3
        mov edi, offset byte0
        call RTSTeamRecruit
        PRINT s_recruit
        PUTBYTE0
        mov eax, [ebp + CELL(1)]
        mov edi, offset w1
        call RTSTeamDischarge
        INSPECT t2
        TRYWAIT t2
        mov edi, offset ev3 + 16
        mov eax, 1
        call RTSEventSignal1
        GWAIT [ebp + CELL(1)]
        DOOM [ebp + CELL(1)]
        LINE 7
        // Recruits of a blocked and of a yielding grain: the team is done when both end.
        EV_INIT ev3, 0
        mov dword ptr [go], 0
        SPAWN0 [ebp + CELL(1)], plain_waiter
        SPAWN0 [ebp + CELL(2)], yielder
        mov eax, [ebp + CELL(1)]
        mov edx, offset t3
        mov edi, offset byte0
        call RTSTeamRecruit
        mov eax, [ebp + CELL(2)]
        mov edx, offset t3
        mov edi, offset byte0
        call RTSTeamRecruit
        INSPECT t3
        mov edi, offset ev3 + 16
        mov eax, 1
        call RTSEventSignal1
        mov dword ptr [go], 1
        TWAIT t3
        INSPECT t3
        GWAIT [ebp + CELL(1)]
        DOOM [ebp + CELL(1)]
        GWAIT [ebp + CELL(2)]
        DOOM [ebp + CELL(2)]
        LINE 8
        // An abort of members blocked on an event: the wait ends once every one has left.
        mov eax, offset t3
        call RTSTeamReset
        EV_INIT ev2, 0
        mov dword ptr [ebp + CELL(0)], 0
1:      DRAFT1 t3, abortable, 0
        inc dword ptr [ebp + CELL(0)]
        cmp dword ptr [ebp + CELL(0)], 10
        jb 1b
2:      cmp dword ptr [live], 10
        je 3f
        call RTSYield
        jmp 2b
3:      mov eax, offset t3
        mov edi, offset byte0
        call RTSTeamAbort
        INSPECT t3
        TWAIT t3
        PRINT s_live
        PUTWORD live
        INSPECT t3
        // The team's exception is the abort: raised again in the waiter.
        mov eax, offset t3
        EH_HERE caught_abort
        call RTSTeamPropagate
        PRINT s_not_raised
        jmp 4f
caught_abort:
        cmp dword ptr [edi], offset RTSExternalAbortException
        jne wrong
        call RTSAcknowledgeException
        PRINT s_propagated
4:      EH_FRAME
        LINE 9
        // A member that raises: the others are aborted and the team keeps a copy.
        mov eax, offset t3
        call RTSTeamReset
        mov dword ptr [live], 0
        DRAFT1 t3, abortable, 0
        DRAFT1 t3, abortable, 0
5:      cmp dword ptr [live], 2
        je 6f
        call RTSYield
        jmp 5b
6:      DRAFT1 t3, raiser, 0
        TWAIT t3
        PRINT s_live
        PUTWORD live
        INSPECT t3
        mov eax, offset t3
        EH_HERE caught_member
        call RTSTeamPropagate
        PRINT s_not_raised
        jmp 7f
caught_member:
        cmp dword ptr [edi], offset RTSDivideByZeroException
        jne wrong
        call RTSAcknowledgeException
        PRINT s_member_exception
7:      EH_FRAME
        mov eax, offset t3
        call RTSTeamReset
        INSPECT t3
        mov edi, offset t1
        call RTSTeamDestroy
        mov edi, offset t2
        call RTSTeamDestroy
        mov edi, offset t3
        call RTSTeamDestroy
        PRINT s_end
        RETURN
wrong:
        PRINT s_wrong
        RETURN

// eax = the number to add.
        PROC adder, 5
        EH_FRAME
        mov eax, [ebp + 4]
        lock add [sum], eax
        RETURN

        PROC event_waiter, 5
        EH_FRAME
        mov edi, offset ev2 + 16
        call RTSEventWaitSingle1
        RETURN

        PROC plain_waiter, 5
        EH_FRAME
        mov edi, offset ev3 + 16
        call RTSEventWaitSingle1
        RETURN

        PROC yielder, 5
        EH_FRAME
1:      cmp dword ptr [go], 0
        jne 2f
        call RTSYield
        jmp 1b
2:      RETURN

// Waits on an event that is never signalled until it is aborted.
        PROC abortable, 5
        EH_FRAME
        lock inc dword ptr [live]
        mov edi, offset ev2 + 16
        EH_HERE abortable_caught
        call RTSEventWaitSingle1
        PRINT s_wrong
abortable_caught:
        call RTSAcknowledgeException
        lock dec dword ptr [live]
        EH_FRAME
        RETURN

        PROC raiser, 5
        EH_FRAME
        xor edx, edx
        xor eax, eax
        xor ecx, ecx
        div ecx
        RETURN

        TEAM t1
        TEAM t2
        TEAM t3
        EVENT ev1, 1
        EVENT ev2, 1
        EVENT ev3, 1
        DATA
        .balign 4
w0:     .long 0
w1:     .long 0
sum:    .long 0
live:   .long 0
go:     .long 0
byte0:  .long 0
        CODE
        ZSTRING s_status, "status "
        ZSTRING s_done, "done "
        ZSTRING s_sum, "sum "
        ZSTRING s_first_done, "the done team first", 1
        ZSTRING s_draft, "draft into a finished team "
        ZSTRING s_recruit, "recruit "
        ZSTRING s_live, "members left "
        ZSTRING s_propagated, "the abort raised again", 1
        ZSTRING s_member_exception, "the member's exception raised again", 1
        ZSTRING s_not_raised, "nothing raised", 1
        ZSTRING s_end, "end", 1
        ZSTRING s_wrong, "wrong", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
