// Dooms racing the grains they doom, 1000 rounds: each round spawns a grain that ends at once,
// one that blocks on an event, one that computes a while and one that yields, and dooms all
// four at once, whatever state each is in (queued, running, blocked, dying or dead); then it
// signals the event. The records come from a pool of their own: once every grain has ended,
// the pool holds no tagged chunk any more (each record freed, none twice).
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "grains_doom.mv"

#define ROUNDS 1000
#define KINDS 4

        PROC main, 8
        EH_FRAME
        LINE 1
        mov eax, 4096
        lea edi, [ebp + 28]
        call RTSNewPool
        mov eax, [ebp + 28]
        mov [ebx + 0x14], eax
        mov dword ptr [ebp + 32], ROUNDS
1:      EV_INIT gate, 0
        SPAWN0 [ebp + 8], quick
        SPAWN0 [ebp + 12], blocked
        SPAWN0 [ebp + 16], busy
        SPAWN0 [ebp + 20], yielder
        DOOM [ebp + 8]
        DOOM [ebp + 12]
        DOOM [ebp + 16]
        DOOM [ebp + 20]
        mov edi, offset gate + 16
        mov eax, 1
        call RTSEventSignal1
        // The next round reinitialises the gate: wait until this round's blocked grain is
        // past it.
2:      cmp dword ptr [passed], 0
        jne 3f
        call RTSYield
        jmp 2b
3:      mov dword ptr [passed], 0
        dec dword ptr [ebp + 32]
        jnz 1b
        // Every grain has run its procedure; wait until the last records are freed, sleeping
        // 10 ms between looks, 5 s at most.
        mov dword ptr [ebp + 36], 500
4:      cmp dword ptr [ended], ROUNDS * KINDS
        jne 5f
        call count_records
        test eax, eax
        jz 6f
5:      EV_INIT nap, 0
        FFCALL 39, ten, nap
        mov edi, offset nap + 16
        call RTSEventWaitSingle1
        dec dword ptr [ebp + 36]
        jnz 4b
6:      PRINT s_ended
        PUTWORD ended
        call count_records
        mov [w0], eax
        PRINT s_records
        PUTWORD w0
        RETURN

// eax = the number of tagged chunks in the pool at [ebp+28].
count_records:
        mov edx, [ebp + 28]
        add edx, 16
        mov ecx, [edx]
        xor eax, eax
1:      cmp ecx, edx
        je 2f
        inc eax
        mov ecx, [ecx]
        jmp 1b
2:      ret

        PROC quick, 6
        EH_FRAME
        lock inc dword ptr [ended]
        RETURN

        PROC blocked, 6
        EH_FRAME
        mov edi, offset gate + 16
        call RTSEventWaitSingle1
        mov dword ptr [passed], 1
        lock inc dword ptr [ended]
        RETURN

        PROC busy, 6
        EH_FRAME
        mov ecx, 2000
1:      pause
        dec ecx
        jnz 1b
        lock inc dword ptr [ended]
        RETURN

        PROC yielder, 6
        EH_FRAME
        call RTSYield
        lock inc dword ptr [ended]
        RETURN

        DATA
        .balign 4
ended:  .long 0
passed: .long 0
w0:     .long 0
ten:    .long 10
        CODE
        EVENT gate, 1
        EVENT nap, 1
        ZSTRING s_ended, "grains ended "
        ZSTRING s_records, "records left in the pool "
        ZSTRING newline, "", 1
        PROGRAM_END main
