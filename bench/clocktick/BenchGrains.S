// The busy grains of the clock-tick benchmark: each counts rounds in its own word until told to
// stop; the main grain then waits for the others and ends the program.
#include "RTSRecords.h"
        .intel_syntax noprefix
        .text
        .globl  _BenchSpinGrain, _gBenchStop, _gBenchEnded, _gBenchWork
_BenchSpinGrain:
        mov     edi, dword ptr fs:[TLS_SLOT_OFFSET(TLS_INDEX_THREADID)]
        shl     edi, 6
        add     edi, offset _gBenchWork
        xor     eax, eax
1:      add     eax, 1
        test    eax, 0xFFFF
        jnz     1b
        add     dword ptr [edi], 0x10000
        cmp     dword ptr [_gBenchStop], 0
        je      1b
        mov     esp, dword ptr fs:[TEB_ARBITRARY_USER_POINTER]
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        cmp     ebx, offset _MainGrain
        je      2f
        lock inc dword ptr [_gBenchEnded]
        jmp     _RTSGetReadyGranule
2:      cmp     dword ptr [_gBenchEnded], 7
        jb      2b
        mov     dword ptr [_gProgramFinished], 1
        jmp     _RTSGetReadyGranule

        .data
        .balign 64
_gBenchStop:  .long 0
_gBenchEnded: .long 0
        .balign 64
_gBenchWork:  .fill 16 * 8, 4, 0
