// Loops of the library benchmark: a set routine over an array of values, and the resize of a
// dynamic array through a sequence of element counts.
#include "RTSLayout.h"

        .intel_syntax noprefix
        .text

// uint32_t BenchSetLoop(void (*routine)(), uint32_t set, const uint32_t *values, uint32_t n):
// the routine once per value (eax = value, edi = set); returns the sum of the results in eax.
        .globl  _BenchSetLoop
_BenchSetLoop:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebx, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        xor     ebp, ebp
        mov     esi, [esp + 28]
1:      cmp     dword ptr [esp + 32], 0
        je      2f
        mov     eax, [esi]
        mov     edi, [esp + 24]
        call    dword ptr [esp + 20]
        add     ebp, eax
        add     esi, 4
        dec     dword ptr [esp + 32]
        jmp     1b
2:      mov     eax, ebp
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

// uint32_t BenchMemberLoop(uint32_t set, const uint32_t *values, uint32_t n): the number of
// values found.
        .globl  _BenchMemberLoop
_BenchMemberLoop:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebx, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        xor     ebp, ebp
        mov     esi, [esp + 24]
1:      cmp     dword ptr [esp + 28], 0
        je      2f
        mov     eax, [esi]
        mov     edi, [esp + 20]
        call    _HGSet4Member
        jnz     3f
        inc     ebp
3:      add     esi, 4
        dec     dword ptr [esp + 28]
        jmp     1b
2:      mov     eax, ebp
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

// void BenchResizeLoop(void *header, const uint32_t *counts, uint32_t n, uint32_t size):
// the plain resize to [0, count) for each count in turn.
        .globl  _BenchResizeLoop
_BenchResizeLoop:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebx, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        mov     esi, [esp + 24]
1:      cmp     dword ptr [esp + 28], 0
        je      2f
        mov     eax, [esi]
        xor     edx, edx
        mov     ecx, [esp + 32]
        mov     edi, [esp + 20]
        call    _RTSDynamicArray1DResizeN
        add     esi, 4
        dec     dword ptr [esp + 28]
        jmp     1b
2:      pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

// void BenchNewSet(uint32_t *cell)
        .globl  _BenchNewSet
_BenchNewSet:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebx, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        mov     edi, [esp + 20]
        call    _HGSet4New
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret
