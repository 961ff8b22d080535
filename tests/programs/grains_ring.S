// A ring of four spawned grains passes a token through events 10,000 times: each waits on its
// own event, adds one and signals the next. Each grain alternates between two events and
// initialises the one it will wait on next as soon as it wakes; nobody can signal that one
// before the token has gone round. The last value is 10,001.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "grains_ring.mv"

#define GRAINS 4
#define ROUNDS 2500
#define EV_BYTES 20
// edi = the record of event (grain \g, parity \p), both registers; \g and \p change.
.macro EV_ADDRESS g, p
        shl \g, 1
        and \p, 1
        add \g, \p
        imul edi, \g, EV_BYTES
        add edi, offset evs
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        xor esi, esi
1:      imul edi, esi, EV_BYTES
        add edi, offset evs
        xor ecx, ecx
        call RTSEventInitialize
        inc esi
        cmp esi, 2 * GRAINS
        jb 1b
        SPAWN1 [ebp + 8], ring, 0
        SPAWN1 [ebp + 12], ring, 1
        SPAWN1 [ebp + 16], ring, 2
        SPAWN1 [ebp + 20], ring, 3
        mov edi, offset evs + 16
        mov eax, 1
        call RTSEventSignal1
        GWAIT [ebp + 8]
        GWAIT [ebp + 12]
        GWAIT [ebp + 16]
        GWAIT [ebp + 20]
        DOOM [ebp + 8]
        DOOM [ebp + 12]
        DOOM [ebp + 16]
        DOOM [ebp + 20]
        PRINT s_last
        PUTWORD evs + 16
        RETURN

// eax = the grain's place in the ring. [ebp+4] place, [ebp+8] round, [ebp+12] value.
        PROC ring, 8
        EH_FRAME
        mov dword ptr [ebp + 8], 0
1:      mov eax, [ebp + 4]
        mov ecx, [ebp + 8]
        EV_ADDRESS eax, ecx
        add edi, 16
        call RTSEventWaitSingle1
        mov [ebp + 12], eax
        mov eax, [ebp + 4]
        mov ecx, [ebp + 8]
        inc ecx
        EV_ADDRESS eax, ecx
        xor ecx, ecx
        call RTSEventInitialize
        // The next grain waits on the parity of its own round: the same as this round's,
        // except for the first grain, whose rounds start one later.
        mov eax, [ebp + 4]
        mov ecx, [ebp + 8]
        cmp eax, GRAINS - 1
        jne 2f
        inc ecx
2:      inc eax
        and eax, GRAINS - 1
        EV_ADDRESS eax, ecx
        add edi, 16
        mov eax, [ebp + 12]
        inc eax
        call RTSEventSignal1
        inc dword ptr [ebp + 8]
        cmp dword ptr [ebp + 8], ROUNDS
        jb 1b
        RETURN

        DATA
        .balign 4
evs:    .fill 2 * GRAINS * EV_BYTES / 4, 4, 0
        CODE
        ZSTRING s_last, "last value "
        ZSTRING newline, "", 1
        PROGRAM_END main
