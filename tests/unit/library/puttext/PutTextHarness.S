# C-callable entries to the register-level bit field, clock and random routines.  Each keeps
# the callee-saved registers itself, so a routine that changes one is caught by the compiler's
# code around the call only through the results.
        .intel_syntax noprefix
        .text

.macro ENTER
        push    ebx
        push    esi
        push    edi
        push    ebp
.endm
.macro LEAVE
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret
.endm
#define ARG(k) [esp + 20 + 4 * (k)]

# CallPutBits(base, offset, width, value)
        .globl  _CallPutBits
_CallPutBits:
        ENTER
        mov     edi, ARG(0)
        mov     edx, ARG(1)
        mov     eax, ARG(2)
        mov     ecx, ARG(3)
        mov     ebx, 0x0B0B0B0B
        mov     esi, 0x05050505
        call    _RTSPutBits
        xor     eax, eax
        cmp     ebx, 0x0B0B0B0B
        jne     1f
        cmp     esi, 0x05050505
        jne     1f
        inc     eax             # 1 when ebx and esi were kept
1:      LEAVE

# CallGetBits(base, offset, width) -> the left-aligned field
        .globl  _CallGetBits
_CallGetBits:
        ENTER
        mov     edi, ARG(0)
        mov     edx, ARG(1)
        mov     eax, ARG(2)
        call    _RTSGetBits
        LEAVE

        .globl  _CallClockInuS
_CallClockInuS:
        ENTER
        call    _RTSClockInuS
        LEAVE

        .globl  _CallClockInnS
_CallClockInnS:
        ENTER
        call    _RTSClockInnS
        LEAVE

        .globl  _CallRandomNatural
_CallRandomNatural:
        ENTER
        call    _RTSRandomNatural
        LEAVE

        .globl  _CallRandomFloat
_CallRandomFloat:
        ENTER
        call    _RTSRandomFloat
        LEAVE

        .globl  _CallNCPUs
_CallNCPUs:
        ENTER
        call    _RTSNCPUs
        LEAVE

        .globl  _ReadStamp
_ReadStamp:
        mfence
        rdtsc
        ret
