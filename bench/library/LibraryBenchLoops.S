// Loops of the library benchmark: a set routine over an array of values, and the resize of a
// dynamic array through a sequence of element counts.  The routines keep only ebx and ebp, so
// the loop state lives in the argument words.
#include "RTSLayout.h"

        .intel_syntax noprefix
        .text

#define ARG(i) [esp + 16 + 4 * (i)]

// uint32_t BenchSetLoop(void (*routine)(), uint32_t set, const uint32_t *values, uint32_t n):
// the routine once per value (eax = value, edi = set); returns the sum of the results.
        .globl  _BenchSetLoop
_BenchSetLoop:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebx, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        xor     ebp, ebp
1:      cmp     dword ptr ARG(4), 0
        je      2f
        mov     eax, ARG(3)
        mov     eax, [eax]
        mov     edi, ARG(2)
        call    dword ptr ARG(1)
        add     ebp, eax
        add     dword ptr ARG(3), 4
        dec     dword ptr ARG(4)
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
1:      cmp     dword ptr ARG(3), 0
        je      2f
        mov     eax, ARG(2)
        mov     eax, [eax]
        mov     edi, ARG(1)
        call    _HGSet4Member
        jnz     3f
        inc     ebp
3:      add     dword ptr ARG(2), 4
        dec     dword ptr ARG(3)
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
1:      cmp     dword ptr ARG(3), 0
        je      2f
        mov     eax, ARG(2)
        mov     eax, [eax]
        xor     edx, edx
        mov     ecx, ARG(4)
        mov     edi, ARG(1)
        call    _RTSDynamicArray1DResizeN
        add     dword ptr ARG(2), 4
        dec     dword ptr ARG(3)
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
        mov     edi, ARG(1)
        call    _HGSet4New
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret
