// Fixtures of the register-level memory tests: compiled code's entry and exit sequences class
// by class; stand-ins for the stops and the clone exit.  (Calls go through the shared
// register-call harness, HarnessLayout.h.)
#include "RTSLayout.h"
#include "RTSMemoryLayout.h"
#include "support/CompiledProcedure.inc"

        .intel_syntax noprefix
        .text

// A compiled procedure of class k: the entry sequence, a body that records its record and the
// head left behind, and the exit sequence.
.macro HARNESS_BODY
        mov     [_gHarnessRecord], ebp
        mov     [_gHarnessHeadInBody], eax
.endm
.macro PROC k, suf
        .p2align 6
        .globl  _HarnessProc\k
        COMPILED_PROCEDURE _HarnessProc\k, \k, \suf, HARNESS_BODY
.endm
        PROC 3, 104
        PROC 4, 105
        PROC 5, 106
        PROC 6, 107
        PROC 7, 108
        PROC 8, 109
        PROC 9, 10A
        PROC 10, 10B
        PROC 11, 10C
        PROC 12, 10D
        PROC 13, 10E
        PROC 14, 10F
        PROC 15, 110
        PROC 16, 111
        PROC 17, 112
        PROC 18, 113
        PROC 19, 114
        PROC 20, 115
        PROC 21, 116
        PROC 22, 117
        PROC 23, 118
        PROC 24, 119
        PROC 25, 11A
        PROC 26, 11B
        PROC 27, 11C
        PROC 28, 11D
        PROC 29, 11E
        PROC 30, 11F

        .section .rdata, "dr"
        .p2align 2
        .globl  _HarnessProcTable
_HarnessProcTable:
        .long   _HarnessProc3
        .long   _HarnessProc4
        .long   _HarnessProc5
        .long   _HarnessProc6
        .long   _HarnessProc7
        .long   _HarnessProc8
        .long   _HarnessProc9
        .long   _HarnessProc10
        .long   _HarnessProc11
        .long   _HarnessProc12
        .long   _HarnessProc13
        .long   _HarnessProc14
        .long   _HarnessProc15
        .long   _HarnessProc16
        .long   _HarnessProc17
        .long   _HarnessProc18
        .long   _HarnessProc19
        .long   _HarnessProc20
        .long   _HarnessProc21
        .long   _HarnessProc22
        .long   _HarnessProc23
        .long   _HarnessProc24
        .long   _HarnessProc25
        .long   _HarnessProc26
        .long   _HarnessProc27
        .long   _HarnessProc28
        .long   _HarnessProc29
        .long   _HarnessProc30
        .globl  _HarnessARAllocators
_HarnessARAllocators:
        .long   _RTSAllocateARBuddy104
        .long   _RTSAllocateARBuddy105
        .long   _RTSAllocateARBuddy106
        .long   _RTSAllocateARBuddy107
        .long   _RTSAllocateARBuddy108
        .long   _RTSAllocateARBuddy109
        .long   _RTSAllocateARBuddy10A
        .long   _RTSAllocateARBuddy10B
        .long   _RTSAllocateARBuddy10C
        .long   _RTSAllocateARBuddy10D
        .long   _RTSAllocateARBuddy10E
        .long   _RTSAllocateARBuddy10F
        .long   _RTSAllocateARBuddy110
        .long   _RTSAllocateARBuddy111
        .long   _RTSAllocateARBuddy112
        .long   _RTSAllocateARBuddy113
        .long   _RTSAllocateARBuddy114
        .long   _RTSAllocateARBuddy115
        .long   _RTSAllocateARBuddy116
        .long   _RTSAllocateARBuddy117
        .long   _RTSAllocateARBuddy118
        .long   _RTSAllocateARBuddy119
        .long   _RTSAllocateARBuddy11A
        .long   _RTSAllocateARBuddy11B
        .long   _RTSAllocateARBuddy11C
        .long   _RTSAllocateARBuddy11D
        .long   _RTSAllocateARBuddy11E
        .long   _RTSAllocateARBuddy11F

        .text
// Stand-ins for the stops: report the stop, its eax and the word on top of the stack.
.macro STOP name
        .globl  _\name
_\name:
        push    dword ptr [esp]
        push    eax
        push    offset .Lname_\name
        call    _HarnessStopReached
        .section .rdata, "dr"
.Lname_\name: .asciz "\name"
        .text
.endm
        STOP RTSStorageAllocationFailure
        STOP RTSARAllocationFailure
        STOP RTSNondynamicReferenceStop
        STOP RTSVoidReferenceStop
        STOP RTSUninitializedReferenceStop
        STOP RTSBadReferenceStop
        STOP RTSHighReferenceStop
        STOP RTSDeliverDelayedAbort

// The clone exit: counts, then returns as the master would have.
        .globl  _RTSCloneExitReturn
_RTSCloneExitReturn:
        inc     dword ptr [_gHarnessCloneExits]
        ret

        .bss
        .p2align 2
        .globl  _gHarnessRecord
        .globl  _gHarnessHeadInBody, _gHarnessCloneExits
_gHarnessRecord: .space 4
_gHarnessHeadInBody: .space 4
_gHarnessCloneExits: .space 4

        .text
// A finaliser that logs its chunk (eax) and the stack it ran on.
        .globl  _HarnessFinaliser
_HarnessFinaliser:
        push    ecx
        mov     ecx, [_gHarnessLogCount]
        mov     [_gHarnessLog + 4 * ecx], eax
        mov     [_gHarnessLogEsp + 4 * ecx], esp
        inc     dword ptr [_gHarnessLogCount]
        pop     ecx
        ret

// A finaliser that first frees the tagged chunk named in gHarnessVictim, then logs itself.
        .globl  _HarnessFreeingFinaliser
_HarnessFreeingFinaliser:
        push    eax
        mov     eax, [_gHarnessVictim]
        mov     ecx, [_gHarnessVictimSize]
        mov     edi, offset _gHarnessVictimCell
        call    _RTSChunkFreeTagged
        pop     eax
        jmp     _HarnessFinaliser

// An initialiser that logs its chunk (edi), the pushed word and its stack.
        .globl  _HarnessInitialiser
_HarnessInitialiser:
        mov     [_gHarnessInitChunk], edi
        mov     [_gHarnessInitEsp], esp
        mov     eax, [esp + 4]
        mov     [_gHarnessInitPushed], eax
        ret

        .bss
        .p2align 2
        .globl  _gHarnessLog, _gHarnessLogEsp, _gHarnessLogCount, _gHarnessVictim
        .globl  _gHarnessVictimSize, _gHarnessVictimCell, _gHarnessInitChunk, _gHarnessInitEsp
        .globl  _gHarnessInitPushed
_gHarnessLog: .space 64
_gHarnessLogEsp: .space 64
_gHarnessLogCount: .space 4
_gHarnessVictim: .space 4
_gHarnessVictimSize: .space 4
_gHarnessVictimCell: .space 4
_gHarnessInitChunk: .space 4
_gHarnessInitEsp: .space 4
_gHarnessInitPushed: .space 4
