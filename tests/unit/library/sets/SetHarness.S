// Stand-ins for the raise at the caller and the node stops that the memory harness does not
// provide, and a caller that returns the flags a routine leaves.
#include "RTSLayout.h"
#include "RTSRecords.h"
        .intel_syntax noprefix
        .text
        .globl  _RTSRaiseArithmeticException
_RTSRaiseArithmeticException:
        push    dword ptr [ebx + GR_ABORT_WORD]
        push    eax
        call    _SetRaiseReached
        int3
.macro NODE_STOP name
        .section .rdata,"dr"
.Ln_\name: .asciz "\name"
        .text
        .globl  _\name
_\name:
        push    eax
        push    offset .Ln_\name
        call    _NodeStopReached
        int3
.endm
        NODE_STOP RTSIllegalReferenceLowError
        NODE_STOP RTSNonHypergraphNodeError
        NODE_STOP RTSNondynamicReferenceStop
        NODE_STOP RTSBadReferenceStop
        NODE_STOP RTSHighReferenceStop

// uint32_t MemberFlags(routine, value, set, grain): 1 when the routine left the zero flag set;
// the value must come back in eax (else 2 is added).
        .globl  _MemberFlags
_MemberFlags:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     eax, [esp + 24]
        mov     edi, [esp + 28]
        mov     ebx, [esp + 32]
        call    dword ptr [esp + 20]
        setz    cl
        movzx   ecx, cl
        cmp     eax, [esp + 24]
        je      1f
        add     ecx, 2
1:      mov     eax, ecx
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret
