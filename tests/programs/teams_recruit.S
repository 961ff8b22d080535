// Recruits of spawned grains: 50 rounds of a grain in a computing loop recruited while it runs
// (on one worker while it waits in the queue), the team done once it ends; 20 rounds of a
// running grain recruited into a finished team, which aborts it; a recruited grain that divides
// by zero gives the team its exception and aborts the team's other member, and the waiter
// raises it again; the same for a doomed recruit, whose exception moves to the team; a typed
// exception with a 44-byte argument block reaches the team, the waiter of the team and the
// waiter of the grain whole, and every copy is finalised once; a grain that waits for its
// static child and one queued on a semaphore are recruited in those states.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"
#include "semaphores.inc"

        SOURCE_FILE "teams_recruit.mv"

#define CELL(i) (0x10 + 4 * (i))
#define START_SPINS 100000
#define FORK_PW 0x40
#define FORK_REC (0x100 + 0x800 - 0xC0)

.macro TEAM label
        .text 2
        .balign 4
\label:
        .fill 8, 4, 0
        .text m0b_sub
.endm

.macro RECRUIT cell, team
        mov eax, \cell
        mov edx, offset \team
        mov edi, offset byte0
        call RTSTeamRecruit
.endm

.macro TWAIT team
        mov edi, offset \team + 12
        call RTSTeamEventWaitSingle
.endm

.macro INSPECT team
        mov eax, offset \team
        call RTSTeamInspect
.endm

// Gives a spawned grain a while to start on another worker; on one worker it starts only once
// main waits.
.macro AWAIT_START
        mov ecx, START_SPINS
1:      cmp dword ptr [started], 0
        jne 2f
        pause
        dec ecx
        jnz 1b
2:
.endm

        PROC main, 10
        EH_FRAME
        LINE 1
        mov edi, offset t1
        call RTSTeamInitialize
        mov dword ptr [ebp + CELL(0)], 0
round:
        mov dword ptr [started], 0
        mov dword ptr [stop], 0
        SPAWN0 [ebp + CELL(1)], computer
        AWAIT_START
        RECRUIT [ebp + CELL(1)], t1
        cmp byte ptr [byte0], 1
        jne 3f
        INSPECT t1
        cmp eax, 1
        jne 3f
        inc dword ptr [linked]
3:      mov dword ptr [stop], 1
        TWAIT t1
        INSPECT t1
        cmp eax, 3
        jne 4f
        inc dword ptr [emptied]
4:      GWAIT [ebp + CELL(1)]
        DOOM [ebp + CELL(1)]
        inc dword ptr [ebp + CELL(0)]
        cmp dword ptr [ebp + CELL(0)], 50
        jb round
        PRINT s_linked
        PUTWORD linked
        PRINT s_emptied
        PUTWORD emptied
        LINE 2
        // Into a finished team: the running grain is aborted and ends by the abort.
        mov edi, offset t2
        call RTSTeamInitialize
        mov eax, offset t2
        mov edi, offset byte0
        call RTSTeamAbort
        mov dword ptr [ebp + CELL(0)], 0
        mov dword ptr [w0], 0
5:      mov dword ptr [started], 0
        mov dword ptr [stop], 0
        SPAWN0 [ebp + CELL(1)], computer
        AWAIT_START
        RECRUIT [ebp + CELL(1)], t2
        movzx eax, byte ptr [byte0]
        add [w0], eax
        GWAIT [ebp + CELL(1)]
        mov eax, [ebp + CELL(1)]
        call RTSGrainInspect
        cmp eax, 4
        jne 6f
        mov eax, [ebp + CELL(1)]
        call RTSGrainException
        cmp eax, offset RTSInternalAbortException
        jne 6f
        inc dword ptr [aborted]
6:      DOOM [ebp + CELL(1)]
        inc dword ptr [ebp + CELL(0)]
        cmp dword ptr [ebp + CELL(0)], 20
        jb 5b
        PRINT s_aborted
        PUTWORD aborted
        PRINT s_recruit
        PUTWORD w0
        INSPECT t2
        mov [w0], eax
        PRINT s_status
        PUTWORD w0
        LINE 3
        // A recruit that divides by zero: the team keeps its exception, the drafted member is
        // aborted, and the waiter of the team raises it again.
        mov edi, offset t3
        call RTSTeamInitialize
        EV_INIT ev1, 0
        mov dword ptr [live], 0
        push offset t3
        push 0
        push offset abortable
        mov eax, 2000
        mov edi, offset byte0
        call RTSTeamDraft0
        add esp, 12
7:      cmp dword ptr [live], 1
        je 8f
        call RTSYield
        jmp 7b
8:      mov dword ptr [go], 0
        SPAWN0 [ebp + CELL(2)], divider
        RECRUIT [ebp + CELL(2)], t3
        mov dword ptr [go], 1
        TWAIT t3
        INSPECT t3
        mov [w0], eax
        PRINT s_status
        PUTWORD w0
        PRINT s_live
        PUTWORD live
        mov eax, offset t3
        EH_HERE caught_recruit
        call RTSTeamPropagate
        PRINT s_not_raised
        jmp 9f
caught_recruit:
        cmp dword ptr [edi], offset RTSDivideByZeroException
        jne wrong
        call RTSAcknowledgeException
        PRINT s_raised
9:      EH_FRAME
        GWAIT [ebp + CELL(2)]
        mov eax, [ebp + CELL(2)]
        call RTSGrainInspect
        mov [w0], eax
        PRINT s_grain
        PUTWORD w0
        DOOM [ebp + CELL(2)]
        LINE 4
        // The same for a doomed recruit: its exception moves to the team.
        mov eax, offset t3
        call RTSTeamReset
        mov dword ptr [go], 0
        SPAWN0 [ebp + CELL(2)], divider
        RECRUIT [ebp + CELL(2)], t3
        DOOM [ebp + CELL(2)]
        mov dword ptr [go], 1
        TWAIT t3
        INSPECT t3
        mov [w0], eax
        PRINT s_status
        PUTWORD w0
        mov eax, offset t3
        EH_HERE caught_doomed
        call RTSTeamPropagate
        PRINT s_not_raised
        jmp 10f
caught_doomed:
        cmp dword ptr [edi], offset RTSDivideByZeroException
        jne wrong
        call RTSAcknowledgeException
        PRINT s_raised
10:     EH_FRAME
        mov eax, offset t3
        call RTSTeamReset
        LINE 5
        // A typed exception of 44 argument bytes, through the team and through the grain.
        mov edi, offset t4
        call RTSTeamInitialize
        mov dword ptr [go], 0
        SPAWN0 [ebp + CELL(3)], typed_raiser
        RECRUIT [ebp + CELL(3)], t4
        mov dword ptr [go], 1
        TWAIT t4
        mov eax, offset t4
        EH_HERE caught_team_typed
        call RTSTeamPropagate
        PRINT s_not_raised
        jmp 11f
caught_team_typed:
        call check_typed
        call RTSAcknowledgeException
        PRINT s_team_typed
        PUTWORD w0
11:     EH_FRAME
        GWAIT [ebp + CELL(3)]
        mov eax, [ebp + CELL(3)]
        EH_HERE caught_grain_typed
        call RTSGrainPropagate
        PRINT s_not_raised
        jmp 12f
caught_grain_typed:
        call check_typed
        call RTSAcknowledgeException
        PRINT s_grain_typed
        PUTWORD w0
12:     EH_FRAME
        DOOM [ebp + CELL(3)]
        mov eax, offset t4
        call RTSTeamReset
        PRINT s_finalised
        PUTWORD finalised
        LINE 6
        // A grain waiting for its static child and one queued on a semaphore.
        mov edi, offset t5
        call RTSTeamInitialize
        EV_INIT evc, 0
        mov edi, offset sem
        call RTSSemaphoreInitialize
        SPAWN0 [ebp + CELL(4)], forker
        SPAWN0 [ebp + CELL(5)], sem_waiter
13:     mov eax, [ebp + CELL(4)]
        cmp dword ptr [eax + 4], 0x85
        je 14f
        call RTSYield
        jmp 13b
14:     mov eax, [ebp + CELL(5)]
        cmp dword ptr [eax + 4], 0x86
        je 15f
        call RTSYield
        jmp 14b
15:     mov dword ptr [w0], 0
        RECRUIT [ebp + CELL(4)], t5
        movzx eax, byte ptr [byte0]
        add [w0], eax
        RECRUIT [ebp + CELL(5)], t5
        movzx eax, byte ptr [byte0]
        add [w0], eax
        PRINT s_waiting
        PUTWORD w0
        INSPECT t5
        mov [w0], eax
        PRINT s_status
        PUTWORD w0
        mov edi, offset evc + 16
        mov eax, 1
        call RTSEventSignal1
        SEM_CALL RTSSemaphoreUnlock, sem, 1, byte0
        TWAIT t5
        INSPECT t5
        mov [w0], eax
        PRINT s_status
        PUTWORD w0
        GWAIT [ebp + CELL(4)]
        DOOM [ebp + CELL(4)]
        GWAIT [ebp + CELL(5)]
        DOOM [ebp + CELL(5)]
        mov edi, offset sem
        call RTSSemaphoreDestroy
        mov edi, offset t5
        call RTSTeamDestroy
        mov edi, offset t1
        call RTSTeamDestroy
        mov edi, offset t2
        call RTSTeamDestroy
        mov edi, offset t3
        call RTSTeamDestroy
        mov edi, offset t4
        call RTSTeamDestroy
        PRINT s_end
        RETURN
wrong:
        PRINT s_wrong
        RETURN

// edi = a typed exception: w0 := 1 when it is the raised one, whole.  Keeps edi.
check_typed:
        mov dword ptr [w0], 0
        cmp dword ptr [edi], offset descriptor_t
        jne 2f
        cmp dword ptr [edi + 4], offset arg_type
        jne 2f
        cmp dword ptr [edi + 12], 0x5A5A
        jne 2f
        mov ecx, 1
1:      lea eax, [ecx + 1000]
        cmp [edi + 12 + 4 * ecx], eax
        jne 2f
        inc ecx
        cmp ecx, 11
        jb 1b
        mov dword ptr [w0], 1
2:      ret

// Waits for a static child that waits for the event evc.
        PROC forker, 15
        EH_FRAME
        FORK Only, FORK_REC, fork_child, FORK_PW
        RETURN
fork_child:
        mov edi, offset evc + 16
        call RTSEventWaitSingle1
        CHILD_END FORK_PW

        PROC sem_waiter, 5
        EH_FRAME
        SEM_CALL RTSSemaphoreLock, sem, 1, byte1
        RETURN

// Computes until told to stop, giving the worker up only every 65536 rounds (on one worker
// the recruiter runs only then).
        PROC computer, 5
        EH_FRAME
        mov dword ptr [started], 1
        xor eax, eax
1:      imul eax, eax, 1103515245
        add eax, 12345
        cmp dword ptr [stop], 0
        jne 2f
        test eax, 0xffff
        jnz 1b
        call RTSYield
        jmp 1b
2:      RETURN

// Waits on an event that is never signalled until it is aborted.
        PROC abortable, 5
        EH_FRAME
        lock inc dword ptr [live]
        mov edi, offset ev1 + 16
        EH_HERE abortable_caught
        call RTSEventWaitSingle1
        PRINT s_wrong
abortable_caught:
        call RTSAcknowledgeException
        lock dec dword ptr [live]
        EH_FRAME
        RETURN

.macro AWAIT_GO
1:      cmp dword ptr [go], 0
        jne 2f
        call RTSYield
        jmp 1b
2:
.endm

        PROC divider, 5
        EH_FRAME
        AWAIT_GO
        xor edx, edx
        xor eax, eax
        xor ecx, ecx
        div ecx
        RETURN

        PROC typed_raiser, 5
        EH_FRAME
        AWAIT_GO
        push offset descriptor_t
        sub esp, 44
        xor ecx, ecx
1:      lea eax, [ecx + 1000]
        mov [esp + 4 * ecx], eax
        inc ecx
        cmp ecx, 11
        jb 1b
        mov eax, offset arg_type
        call RTSExceptionRaiseN
        .long typed_out - (. + 4)
typed_out:
        // The raise's handler: on out of the procedure, its record released.
        jmp RTSCleanupARAndPropagate105

// The argument type's routines: the initialiser marks word 0, the copier copies words 1 to 10,
// the finaliser counts.
type_init:
        mov dword ptr [eax], 0x5A5A
        ret
type_copy:
        mov ecx, 1
1:      mov eax, [esi + 4 * ecx]
        mov [edi + 4 * ecx], eax
        inc ecx
        cmp ecx, 11
        jb 1b
        ret
type_final:
        lock inc dword ptr [finalised]
        ret

        TEAM t1
        TEAM t2
        TEAM t3
        TEAM t4
        TEAM t5
        SEMAPHORE sem
        EVENT ev1, 1
        EVENT evc, 1
        DATA
        .balign 4
w0:     .long 0
linked: .long 0
emptied: .long 0
aborted: .long 0
live:   .long 0
go:     .long 0
started: .long 0
stop:   .long 0
finalised: .long 0
byte0:  .long 0
byte1:  .long 0
descriptor_t: .long 0, 2
arg_type: .long 44, 0, type_init, 0, type_final, type_copy
        CODE
        ZSTRING s_linked, "recruited while running "
        ZSTRING s_emptied, "team done after them "
        ZSTRING s_aborted, "aborted by the recruit "
        ZSTRING s_recruit, "result bytes "
        ZSTRING s_status, "status "
        ZSTRING s_live, "members left "
        ZSTRING s_grain, "grain status "
        ZSTRING s_raised, "the recruit's exception raised again", 1
        ZSTRING s_team_typed, "typed through the team "
        ZSTRING s_grain_typed, "typed through the grain "
        ZSTRING s_finalised, "finalised "
        ZSTRING s_waiting, "recruited while waiting "
        ZSTRING s_not_raised, "nothing raised", 1
        ZSTRING s_end, "end", 1
        ZSTRING s_wrong, "wrong", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
