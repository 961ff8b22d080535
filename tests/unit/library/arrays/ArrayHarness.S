// Stand-ins for the bounds stop and the arithmetic raise, and a caller that pushes an array of
// words before it calls a reversal routine.
#include "RTSLayout.h"
#include "RTSRecords.h"
        .intel_syntax noprefix
        .text
        .globl  _RTSArrayBoundsError
_RTSArrayBoundsError:
        push    offset .Lbounds
        call    _ArrayStopReached
        int3
        .globl  _RTSRaiseArithmeticException
_RTSRaiseArithmeticException:
        push    dword ptr [ebx + GR_ABORT_WORD]
        push    eax
        call    _ArrayRaiseReached
        int3

// uint32_t ReverseOnStack(routine, words, n, ecx, edx, out): pushes words[0] first, calls the
// routine with ecx and edx, copies what it leaves above the old stack top to out and returns
// the number of words left.
        .globl  _ReverseOnStack
_ReverseOnStack:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     [.Lown], esp
        mov     esi, [esp + 24]
        mov     ecx, [esp + 28]
        mov     eax, [esp + 32]
        mov     [.Lecx], eax
        mov     eax, [esp + 36]
        mov     [.Ledx], eax
        mov     eax, [esp + 20]
        mov     [.Ltarget], eax
        mov     eax, [esp + 40]
        mov     [.Lout], eax
        lea     esp, [.Lstack_top]
1:      test    ecx, ecx
        jz      2f
        push    dword ptr [esi]
        add     esi, 4
        dec     ecx
        jmp     1b
2:      mov     ecx, [.Lecx]
        mov     edx, [.Ledx]
        call    dword ptr [.Ltarget]
        mov     esi, esp
        mov     edi, [.Lout]
        lea     ecx, [.Lstack_top]
        sub     ecx, esp
        shr     ecx, 2
        mov     eax, ecx
        cld
        rep     movsd
        mov     esp, [.Lown]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

        .section .rdata,"dr"
.Lbounds: .asciz "RTSArrayBoundsError"
        .bss
        .p2align 4
.Lown:  .space 4
.Lecx:  .space 4
.Ledx:  .space 4
.Ltarget: .space 4
.Lout:  .space 4
        .space 8192
.Lstack_top:
        .space 64
