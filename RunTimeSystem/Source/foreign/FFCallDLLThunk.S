// FFCallDLLThunk(entry, arguments, count): calls a DLL function with count argument words,
// the first at arguments[0] pushed last, and returns its eax.  The stack pointer is taken back
// from the frame after the call, so a target that removes no arguments or the wrong number of
// them leaves the caller's frame intact.
#include "RTSPrelude.inc"
        .intel_syntax noprefix
        .text
        .globl  _FFCallDLLThunk
        .p2align 4
_FFCallDLLThunk:
        push    ebp
        mov     ebp, esp
        push    ebx
        push    esi
        push    edi
        mov     esi, [ebp + 12]
        mov     ecx, [ebp + 16]
        test    ecx, ecx
        jz      2f
1:      push    dword ptr [esi + ecx*4 - 4]
        dec     ecx
        jnz     1b
2:      call    dword ptr [ebp + 8]
        lea     esp, [ebp - 12]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
