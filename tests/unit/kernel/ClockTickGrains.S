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

// Main takes the console the way a worker does and keeps it until the test releases it, then
// spins until the test lets it end the program.
        .text
        .globl  _CTMainHoldConsole, _gCTRelease
_CTMainHoldConsole:
        mov     esp, dword ptr fs:[TEB_ARBITRARY_USER_POINTER]
        call    _RTSC_MIRVALDOThread_ConsoleLockStream
        mov     dword ptr [_gCTSpinning], 1
1:      cmp     dword ptr [_gCTRelease], 0
        je      1b
        call    _RTSC_MIRVALDOThread_ConsoleUnlockStream
2:      cmp     dword ptr [_gCTStop], 0
        je      2b
        mov     ebx, dword ptr fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        mov     dword ptr [_gProgramFinished], 1
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule

        .data
_gCTRelease:  .long 0
