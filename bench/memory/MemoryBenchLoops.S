// Loops of the benchmark: compiled code's entry and exit sequences of a 2 KB record, and the
// inline pop and push of a generic block with the slow routine behind the pop.
#include "RTSLayout.h"
#include "RTSMemoryLayout.h"

        .intel_syntax noprefix
        .text

        .p2align 6
BenchProc:
        mov     esi, dword ptr fs:[0x18]
        push    ebp
        {load} xor ebp, ebp
        lea     esi, [esi + AR_SLOT_OFFSET(11)]
        or      ebp, [esi]
        {disp32} jz .Lslow
.Lback:
        mov     [ebp + 4], eax
        mov     eax, [ebp + 0]
        mov     [esi], eax
        mov     [ebp], esp
        mov     edi, dword ptr fs:[0x18]
        lea     edi, [edi + AR_SLOT_OFFSET(11)]
        mov     esp, [ebp + 0]
        mov     ecx, [edi]
        {load} mov esi, ebp
        pop     ebp
        mov     [esi], ecx
        mov     [edi], esi
        ret
.Lslow:
        call    _RTSAllocateARBuddy10C
        jmp     .Lback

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
