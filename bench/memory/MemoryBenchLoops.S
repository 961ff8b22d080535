// Loops of the benchmark: compiled code's entry and exit sequences of a 2 KB record, and the
// inline pop and push of a generic block with the slow routine behind the pop.
#include "RTSLayout.h"
#include "RTSMemoryLayout.h"
#include "support/CompiledProcedure.inc"

        .intel_syntax noprefix
        .text

        .p2align 6
        COMPILED_PROCEDURE BenchProc, 11, 10C

// void BenchEntryExit(uint32_t n)
        .globl  _BenchEntryExit
_BenchEntryExit:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebx, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        mov     edx, [esp + 20]
1:      call    BenchProc
        dec     edx
        jnz     1b
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

// void BenchBlockPair(uint32_t n, uint32_t k)
        .globl  _BenchBlockPair
_BenchBlockPair:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebx, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        mov     edx, [esp + 20]
        mov     esi, [esp + 24]
        lea     edi, [esi * 4 + TLS_SLOT_OFFSET(27)]
1:      mov     eax, fs:[edi]
        test    eax, eax
        jz      3f
        mov     ecx, [eax]
        mov     fs:[edi], ecx
2:      mov     ecx, fs:[edi]
        mov     [eax], ecx
        mov     fs:[edi], eax
        dec     edx
        jnz     1b
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret
3:      call    dword ptr [_AllocateBuddyTable + 4 * esi]
        jmp     2b
