// Semaphore and team benchmark: uncontended lock/unlock pairs of a semaphore, and a team draft
// of an empty member followed by the wait for the team, then in the same run the peer's loops
// in its DLL (teams_peer.dll, found in the current directory): CRITICAL_SECTION enter/leave
// pairs and thread-pool work items.  Prints the milliseconds of its own loops and the
// microseconds of the peer's; bench/teams/run.sh turns them into ns and ratios.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "dll.inc"
#include "bench_clock.inc"

        SOURCE_FILE "teams_bench.mv"

#define PAIRS 10000000
#define DRAFTS 2000000
#define PEER_PAIRS 10000000
#define PEER_ITEMS 20000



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
        LINE 2
        FFCALL 55, status, peer
        cmp dword ptr [status], 0
        jne 3f
        FFCALL 128, fPairs, us, peer_pairs
        PRINT s_critical
        FFCALL 3, us
        PRINT newline
        FFCALL 128, fItems, us, peer_items
        PRINT s_workitem
        FFCALL 3, us
        PRINT newline
        RETURN
3:      PRINT s_no_peer
        FFCALL 3, status
        PRINT newline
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
status: .long 0
us:     .long 0
peer_pairs: .long PEER_PAIRS
peer_items: .long PEER_ITEMS
        DLL_RECORD peer, "teams_peer.dll"
        DLL_FUNCTION fPairs, "PeerCriticalSectionPairs", peer
        DLL_FUNCTION fItems, "PeerWorkItems", peer
        CODE
        ZSTRING s_critical, "critical-us "
        ZSTRING s_workitem, "workitem-us "
        ZSTRING s_no_peer, "peer DLL not loaded, status "
        ZSTRING s_pair, "pair "
        ZSTRING s_draft, "draft+wait "
        ZSTRING newline, "", 1
        PROGRAM_END main
