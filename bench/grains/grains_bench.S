// Dynamic-grain benchmark: spawn + wait + doom of an empty grain against a plain call of an
// empty procedure, and an event ping-pong between two grains (a round trip is two signals and
// two waits). Prints the milliseconds of each loop; bench/grains/run.sh turns them into ns.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"
#include "bench_clock.inc"

        SOURCE_FILE "grains_bench.mv"

#define SPAWNS 2000000
#define CALLS 50000000
#define TRIPS 1000000
#define EV_BYTES 20



        PROC main, 8
        EH_FRAME
        LINE 1
        NOW
        mov [t0], eax
        mov dword ptr [ebp + 24], SPAWNS
1:      SPAWN0 [ebp + 8], empty
        GWAIT [ebp + 8]
        DOOM [ebp + 8]
        dec dword ptr [ebp + 24]
        jnz 1b
        REPORT s_spawn, t0

        NOW
        mov [t0], eax
        mov dword ptr [ebp + 24], CALLS
2:      call empty
        dec dword ptr [ebp + 24]
        jnz 2b
        REPORT s_call, t0

        xor esi, esi
3:      imul edi, esi, EV_BYTES
        add edi, offset evs
        xor ecx, ecx
        call RTSEventInitialize
        inc esi
        cmp esi, 4
        jb 3b
        SPAWN1 [ebp + 8], pong, 0
        SPAWN1 [ebp + 12], pong, 1
        NOW
        mov [t0], eax
        mov edi, offset evs + 16
        mov eax, 1
        call RTSEventSignal1
        GWAIT [ebp + 8]
        GWAIT [ebp + 12]
        REPORT s_pingpong, t0
        DOOM [ebp + 8]
        DOOM [ebp + 12]
        RETURN

        PROC empty, 6
        RETURN

// The ring of the token test with two grains: eax = place (0 or 1).
        PROC pong, 8
        EH_FRAME
        mov dword ptr [ebp + 8], 0
1:      mov eax, [ebp + 4]
        mov ecx, [ebp + 8]
        shl eax, 1
        and ecx, 1
        add eax, ecx
        imul edi, eax, EV_BYTES
        add edi, offset evs + 16
        call RTSEventWaitSingle1
        mov [ebp + 12], eax
        mov eax, [ebp + 4]
        mov ecx, [ebp + 8]
        inc ecx
        shl eax, 1
        and ecx, 1
        add eax, ecx
        imul edi, eax, EV_BYTES
        add edi, offset evs
        xor ecx, ecx
        call RTSEventInitialize
        mov eax, [ebp + 4]
        mov ecx, [ebp + 8]
        cmp eax, 1
        jne 2f
        inc ecx
2:      xor eax, 1
        shl eax, 1
        and ecx, 1
        add eax, ecx
        imul edi, eax, EV_BYTES
        add edi, offset evs + 16
        mov eax, [ebp + 12]
        inc eax
        call RTSEventSignal1
        inc dword ptr [ebp + 8]
        cmp dword ptr [ebp + 8], TRIPS
        jb 1b
        RETURN

        DATA
        .balign 4
clock:  .fill 10, 2, 0
t0:     .long 0
ms:     .long 0
evs:    .fill 4 * EV_BYTES / 4, 4, 0
        CODE
        ZSTRING s_spawn, "spawn+wait "
        ZSTRING s_call, "call "
        ZSTRING s_pingpong, "pingpong "
        ZSTRING newline, "", 1
        PROGRAM_END main
