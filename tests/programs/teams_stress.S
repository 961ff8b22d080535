// Teams under load, 50 rounds: 100 drafted members summing into one counter; a member that
// raises while two others wait, the others aborted and the wait ending only once both are gone;
// a static multiple wait on a team beside an event; a grain that drafts members into a team
// while the main grain aborts the team: no member escapes the abort, the wait ends once all are
// gone, and the drafts after the abort create nothing.  Prints the rounds and the faults seen.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "teams_stress.mv"

#define ROUNDS 50
#define CELL(i) (0x10 + 4 * (i))
#define MEMBER_STACK 2000

.macro DRAFT1 team, proc, arg, result=byte0
        push offset \team
        push 0
        push offset \proc
        push \arg
        mov eax, MEMBER_STACK
        lea edi, \result
        call RTSTeamDraft1
        add esp, 16
.endm

.macro TWAIT team
        mov edi, offset \team + 12
        call RTSTeamEventWaitSingle
.endm

// Counts a fault unless the condition code \cc holds.
.macro EXPECT cc
        j\cc 1f
        inc dword ptr [faults]
1:
.endm

.macro WAIT_LIVE n
1:      cmp dword ptr [live], \n
        jge 2f
        call RTSYield
        jmp 1b
2:
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        mov edi, offset t1
        call RTSTeamInitialize
        mov dword ptr [ebp + CELL(0)], ROUNDS
round:
        // 100 adders.
        mov dword ptr [sum], 0
        mov dword ptr [ebp + CELL(1)], 1
1:      DRAFT1 t1, adder, [ebp + CELL(1)]
        inc dword ptr [ebp + CELL(1)]
        cmp dword ptr [ebp + CELL(1)], 100
        jbe 1b
        TWAIT t1
        cmp dword ptr [sum], 5050
        EXPECT e
        LINE 2
        // A member raises beside two waiting ones.
        EV_INIT ev1, 0
        mov dword ptr [live], 0
        DRAFT1 t1, abortable, 0
        DRAFT1 t1, abortable, 0
        WAIT_LIVE 2
        DRAFT1 t1, raiser, 0
        TWAIT t1
        cmp dword ptr [live], 0
        EXPECT e
        mov eax, offset t1
        call RTSTeamInspect
        cmp eax, 4
        EXPECT e
        mov eax, offset t1
        EH_HERE caught
        call RTSTeamPropagate
        inc dword ptr [faults]
        jmp 2f
caught:
        cmp dword ptr [edi], offset RTSDivideByZeroException
        EXPECT e
        call RTSAcknowledgeException
2:      EH_FRAME
        mov eax, offset t1
        call RTSTeamReset
        LINE 3
        // A multiple wait on the team beside an event never signalled.
        mov dword ptr [ebp + CELL(1)], 0
3:      DRAFT1 t1, adder, 1
        inc dword ptr [ebp + CELL(1)]
        cmp dword ptr [ebp + CELL(1)], 10
        jb 3b
        NODES 2
        mov dword ptr [esp + 4], offset ev1
        mov dword ptr [esp + 20], offset t1 + 12
        call RTSTeamEventWaitStaticMultiple
        cmp eax, offset t1
        EXPECT e
        LINE 4
        // Drafts racing with an abort.
        mov dword ptr [live], 0
        mov dword ptr [refused], 0
        SPAWN0 [ebp + CELL(2)], drafter
        WAIT_LIVE 5
        mov eax, offset t1
        mov edi, offset byte0
        call RTSTeamAbort
        TWAIT t1
        cmp dword ptr [live], 0
        EXPECT e
        GWAIT [ebp + CELL(2)]
        DOOM [ebp + CELL(2)]
        cmp dword ptr [refused], 1
        EXPECT e
        mov eax, offset t1
        call RTSTeamReset
        dec dword ptr [ebp + CELL(0)]
        jnz round
        mov edi, offset t1
        call RTSTeamDestroy
        mov dword ptr [w0], ROUNDS
        PRINT s_rounds
        FFCALL 3, w0
        PRINT s_faults
        PUTWORD faults
        RETURN

        PROC adder, 5
        EH_FRAME
        mov eax, [ebp + 4]
        lock add [sum], eax
        RETURN

// Waits on an event never signalled until aborted.
        PROC abortable, 5
        EH_FRAME
        lock inc dword ptr [live]
        mov edi, offset ev1 + 16
        EH_HERE abortable_caught
        call RTSEventWaitSingle1
        lock inc dword ptr [faults]
abortable_caught:
        call RTSAcknowledgeException
        lock dec dword ptr [live]
        EH_FRAME
        RETURN

// Yields until aborted.
        PROC yielder, 5
        EH_FRAME
        lock inc dword ptr [live]
        EH_HERE yielder_caught
1:      call RTSYield
        jmp 1b
yielder_caught:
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

// Drafts yielders, yielding between drafts, until a draft is refused.
        PROC drafter, 5
        EH_FRAME
1:      DRAFT1 t1, yielder, 0, [ebp + 8]
        cmp byte ptr [ebp + 8], 1
        jne 2f
        call RTSYield
        jmp 1b
2:
        lock inc dword ptr [refused]
        RETURN

        DATA
        .balign 4
t1:     .fill 8, 4, 0
        CODE
        EVENT ev1, 1
        DATA
        .balign 4
w0:     .long 0
sum:    .long 0
live:   .long 0
faults: .long 0
refused: .long 0
byte0:  .long 0
        CODE
        ZSTRING s_rounds, "rounds "
        ZSTRING s_faults, " faults "
        ZSTRING newline, "", 1
        PROGRAM_END main
