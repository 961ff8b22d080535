// Allocations from three call sites in known counts, frees from a fourth, and eight concurrent
// grains allocating from one more site at once: under memory tracking the tables list each site
// once with its exact count and bytes.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "memory_tracking.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define ROUNDS 200

        PROC main, 6
        EH_FRAME
        LINE 1
        call sites
        LINE 2
        mov eax, [ebx + 0x14]
        mov [pool], eax
        call group
        LINE 3
        RETURN

        PROC sites, 6
        EH_FRAME
        mov dword ptr [ebp + 0x24], 3
1:      LINE 10
        lea edi, [ebp + 0x20]
        mov eax, 24
        call RTSChunkNew
        LINE 11
        mov eax, [ebp + 0x20]
        lea edi, [ebp + 0x20]
        mov ecx, 24
        call RTSChunkFree
        dec dword ptr [ebp + 0x24]
        jnz 1b
        mov dword ptr [ebp + 0x24], 5
2:      LINE 12
        lea edi, [ebp + 0x20]
        mov eax, 100
        call RTSChunkNew
        dec dword ptr [ebp + 0x24]
        jnz 2b
        mov dword ptr [ebp + 0x24], 2
3:      LINE 13
        lea edi, [ebp + 0x20]
        mov eax, 1000
        call RTSChunkNew
        dec dword ptr [ebp + 0x24]
        jnz 3b
        LINE 14
        RETURN

        PROC group, 15
        EH_FRAME
        LINE 20
        FORK ConcurrentFirst, REC(0), child_0, PW
        FORK ConcurrentNth, REC(1), child_1
        FORK ConcurrentNth, REC(2), child_2
        FORK ConcurrentNth, REC(3), child_3
        FORK ConcurrentNth, REC(4), child_4
        FORK ConcurrentNth, REC(5), child_5
        FORK ConcurrentNth, REC(6), child_6
        FORK ConcurrentLast, REC(7), child_7
        LINE 21
        RETURN
.irp i, 0, 1, 2, 3, 4, 5, 6, 7
child_\i:
        call many
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie
.endr

        PROC many, 6
        EH_FRAME
        mov dword ptr [ebp + 0x24], ROUNDS
1:      LINE 30
        lea edi, [ebp + 0x20]
        mov eax, 40
        mov edx, [pool]
        call RTSChunkNewFromPool
        dec dword ptr [ebp + 0x24]
        jnz 1b
        LINE 31
        RETURN

        DATA
        .balign 4
pool:   .long 0
        CODE
        PROGRAM_END main
