// Semaphore and team benchmark: uncontended lock/unlock pairs of a semaphore, and a team draft
// of an empty member followed by the wait for the team.  Prints the milliseconds of each loop;
// bench/teams/run.sh turns them into ns.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "teams_bench.mv"

#define PAIRS 10000000
#define DRAFTS 2000000

.macro NOW
        FFCALL 50, clock
        movzx eax, word ptr [clock + 12]
        imul eax, eax, 60
        movzx ecx, word ptr [clock + 14]
        add eax, ecx
        imul eax, eax, 60
        movzx ecx, word ptr [clock + 16]
        add eax, ecx
        imul eax, eax, 1000
        movzx ecx, word ptr [clock + 18]
        add eax, ecx
.endm

.macro REPORT label, start
        NOW
        sub eax, [\start]
        mov [ms], eax
        PRINT \label
        FFCALL 3, ms
        PRINT newline
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        mov edi, offset sem
        call RTSSemaphoreInitialize
        mov eax, offset sem
        mov ecx, 1
        mov edi, offset byte0
        call RTSSemaphoreUnlock
        NOW
        mov [t0], eax
        mov dword ptr [ebp + 24], PAIRS
1:      mov eax, offset sem
        mov ecx, 1
        mov edi, offset byte0
        call RTSSemaphoreLock
        mov eax, offset sem
        mov ecx, 1
        mov edi, offset byte0
        call RTSSemaphoreUnlock
        dec dword ptr [ebp + 24]
        jnz 1b
        REPORT s_pair, t0
        mov edi, offset team
        call RTSTeamInitialize
        NOW
        mov [t0], eax
        mov dword ptr [ebp + 24], DRAFTS
2:      push offset team
        push 0
        push offset empty
        mov eax, 2000
        mov edi, offset byte0
        call RTSTeamDraft0
        add esp, 12
        mov edi, offset team + 12
        call RTSTeamEventWaitSingle
        dec dword ptr [ebp + 24]
        jnz 2b
        REPORT s_draft, t0
        RETURN

        PROC empty, 5
        EH_FRAME
        RETURN

        DATA
        .balign 4
sem:    .long 0, 0, 0, 0
team:   .fill 8, 4, 0
t0:     .long 0
ms:     .long 0
byte0:  .long 0
clock:  .fill 8, 4, 0
        CODE
        ZSTRING s_pair, "pair "
        ZSTRING s_draft, "draft+wait "
        ZSTRING newline, "", 1
        PROGRAM_END main
