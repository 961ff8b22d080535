// Main-grain bodies for the clock-tick tests.
#include "RTSRecords.h"
        .intel_syntax noprefix
        .text
        .globl  _CTMainAbandon, _CTMainSpin, _gCTSpinning, _gCTStop

// Main leaves without finishing the program: every worker ends up asleep for good.
_CTMainAbandon:
        mov     esp, dword ptr fs:[TEB_ARBITRARY_USER_POINTER]
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule

// Main spins until the test lets it go, then ends the program.
_CTMainSpin:
        mov     dword ptr [_gCTSpinning], 1
1:      cmp     dword ptr [_gCTStop], 0
        je      1b
        mov     esp, dword ptr fs:[TEB_ARBITRARY_USER_POINTER]
        mov     dword ptr [_gProgramFinished], 1
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule

        .data
_gCTSpinning: .long 0
_gCTStop:     .long 0
