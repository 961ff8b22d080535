// Powers for compiled code: natural powers modulo 2^32, integer and floating-point powers on
// the x87 unit returned as doubles, and the raise of the arithmetic exceptions they report.
// Each routine finds the x87 register stack empty and leaves it empty, also when it raises.
#include "RTSPrelude.inc"


// Like the other raise code: it works on the worker's own free list and the grain's abort word.

        .text

// st0 = y (a finite or infinite number, or a NaN): st0 = 2^y, nothing else on the x87 stack.
// Beyond the clamp the double result is 0 or infinity either way; clamping keeps infinities
// out of y - round(y).  Written in place, so that no return address lies on the grain stack.
.macro EXP2
        fld     dword ptr [.Lexp2_limit]               // L, y
        fucomi  st, st(1)
        jp      2f                                     // a NaN stays
        jae     1f
        fst     st(1)                                  // y > L: y = L
1:      fchs                                           // -L, y
        fucomi  st, st(1)
        jbe     2f
        fst     st(1)                                  // y < -L: y = -L
2:      fstp    st(0)                                  // y
        fld     st(0)
        frndint                                        // m, y
        fsub    st(1), st                              // m, y - m
        fxch                                           // y - m, m
        f2xm1
        fld1
        faddp                                          // 2^(y - m), m
        fscale
        fstp    st(1)                                  // 2^y
.endm

// ---- natural powers -------------------------------------------------------------------------

// eax = base, ecx = exponent, both unsigned: eax = base^exponent modulo 2^32.
// ecx, edx, esi, edi are changed.
        .p2align 4
        .globl  _RTSNaturalPower
_RTSNaturalPower:
        RTS_EH_ENTRY _RTSNaturalPower, _RTSPropagateException
        test    ecx, ecx
        jz      .Lnat_zero_exponent
        test    eax, eax
        jz      .Lnat_done                             // 0^n = 0 for n > 0
        mov     esi, eax                               // the running square
        mov     edi, 1                                 // the result
.Lnat_loop:
        test    ecx, 1
        jz      .Lnat_square
        mov     eax, edi
        mul     esi
        mov     edi, eax
.Lnat_square:
        mov     eax, esi
        mul     esi
        mov     esi, eax
        shr     ecx, 1
        jnz     .Lnat_loop
        mov     eax, edi
.Lnat_done:
        ret
.Lnat_zero_exponent:
        test    eax, eax
        jz      .Lraise_zero_to_zero
        mov     eax, 1
        ret

// ---- integer powers -------------------------------------------------------------------------

// eax = base, ecx = exponent, both signed: edx:eax = the double base^exponent.
// Only eax and edx change.
        .p2align 4
        .globl  _RTSIntegerPower
_RTSIntegerPower:
        test    eax, eax
        jz      .Lint_zero_base
        test    ecx, ecx
        jz      .Lint_one
        push    ecx
        push    eax
        RTS_EH_ENTRY .Lint_pushed, .Lint_abort
.Lint_pushed:
        fild    dword ptr [esp + 4]                    // e
        fild    dword ptr [esp]                        // b, e
        fabs
        fyl2x                                          // y = e * log2 |b|
        EXP2
        test    dword ptr [esp], 0x80000000
        jz      1f
        test    dword ptr [esp + 4], 1
        jz      1f
        fchs                                           // negative base, odd exponent
1:      fstp    qword ptr [esp]
        pop     eax
        pop     edx
        ret
        RTS_EH_ENTRY .Lint_constant, _RTSFLDCWFPUStandardEH
.Lint_constant:
.Lint_one:
        xor     eax, eax
        mov     edx, 0x3FF00000
        ret
.Lint_zero_base:
        test    ecx, ecx
        jz      .Lraise_zero_to_zero
        js      .Lraise_divide_by_zero
        xor     edx, edx                               // 0^n = 0.0 for n > 0
        ret

        .p2align 2
.Lexp2_limit:
        .float  65536.0

// ---- floating-point powers ------------------------------------------------------------------

// Stack: return address, the exponent e, the base b (doubles).  On return e is gone and the
// result double lies where b was, on the stack top.  Only eax and edx change.
        .p2align 4
        .globl  _RTSFloatPower
_RTSFloatPower:
        RTS_EH_ENTRY _RTSFloatPower, _RTSResetFPUAndPropagate
        fld     qword ptr [esp + 12]                   // b
        fldz
        fucomip st, st(1)
        jp      .Lflt_positive                         // a NaN base gives a NaN
        jb      .Lflt_positive
        je      .Lflt_zero_base
        fabs                                           // |b|
        fld     qword ptr [esp + 4]                    // e, |b|
        fld     st(0)
        frndint
        fucomip st, st(1)
        jne     .Lflt_not_integral
        jp      .Lflt_not_integral
        fxch                                           // |b|, e
        fyl2x                                          // y = e * log2 |b|
        EXP2
        fld     qword ptr [esp + 4]                    // e, 2^y
        fmul    dword ptr [.Lflt_half]                 // e / 2: exact, and integral when e is even
        fld     st(0)
        frndint
        fucomip st, st(1)
        fstp    st(0)
        je      .Lflt_store
        fchs                                           // negative base, odd exponent
        jmp     .Lflt_store
.Lflt_positive:
        fld     qword ptr [esp + 4]                    // e, b
        fxch
        fyl2x
        EXP2
.Lflt_store:
        fstp    qword ptr [esp + 12]
        ret     8
.Lflt_zero_base:
        fstp    st(0)
        fld     qword ptr [esp + 4]                    // e
        fldz
        fucomip st, st(1)
        jp      .Lflt_store                            // a NaN exponent gives a NaN
        fstp    st(0)
        je      .Lraise_zero_to_zero
        jb      .Lflt_zero                             // e > 0
        jmp     .Lraise_divide_by_zero
.Lflt_zero:
        fldz
        jmp     .Lflt_store
.Lflt_not_integral:
        fstp    st(0)
        fstp    st(0)
        jmp     .Lraise_negative_base

        .p2align 2
.Lflt_half:
        .float  0.5

        RTS_EH_ENTRY .Lraise_stubs, _RTSPropagateException
.Lraise_stubs:
// Raises the negative-base exception at the caller, for the square root of a negative number.
        .p2align 4
        .globl  _RTSSquareRootNegative
_RTSSquareRootNegative:
.Lraise_negative_base:
        mov     eax, offset _RTSExponentiationNegativeBaseException
        jmp     _RTSRaiseArithmeticException
.Lraise_zero_to_zero:
        mov     eax, offset _RTSExponentiationZeroToZeroException
        jmp     _RTSRaiseArithmeticException
.Lraise_divide_by_zero:
        mov     eax, offset _RTSDivideByZeroException
        jmp     _RTSRaiseArithmeticException

// An abort inside the integer power: its two words and the x87 registers go, then on through
// the return address.
.Lint_abort:
        add     esp, 8
        jmp     _RTSResetFPUAndPropagate

// ---- raise ----------------------------------------------------------------------------------

// eax = a descriptor, the caller's return address on the stack top: raises a new object of that
// kind, without arguments, at that address.
        .p2align 4
        .globl  _RTSRaiseArithmeticException
_RTSRaiseArithmeticException:
        RTS_EH_ENTRY _RTSRaiseArithmeticException, _ExceptionTableFailure
        HANDLER_ENTER
        mov     edx, eax
        mov     eax, FREE_LIST(EXO_COUNT_FORM_CLASS)
        test    eax, eax
        jz      .Lra_slow
        mov     ecx, [eax]
        mov     FREE_LIST(EXO_COUNT_FORM_CLASS), ecx
        jmp     .Lra_block
.Lra_slow:
        call    dword ptr [_AllocateBuddyTable + 4 * EXO_COUNT_FORM_CLASS]
.Lra_block:
        mov     edi, eax
        mov     [edi + EXO_DESCRIPTOR], edx
        mov     dword ptr [edi + EXO_COUNT], 0
        pop     eax
        cmp     FER(FER_OBJECT), 0
        jne     .Lra_traced
        mov     FER(FER_OBJECT), edi
        mov     FER(FER_PCS), eax
        mov     FER(FER_COUNT), 1
        // Already the first backtrace entry: continue at the handler without recording it twice.
        jmp     _RTSExceptionJumpToHandler
.Lra_traced:
        jmp     _RTSRaiseAtPC
        .globl  _RTSRaiseArithmeticExceptionEnd
_RTSRaiseArithmeticExceptionEnd:
        RTS_CS_REGION _RTSRaiseArithmeticException, _RTSRaiseArithmeticExceptionEnd, REGION_FLAGS_HANDLERS_AREA
        RTS_EH_ENTRY _RTSRaiseArithmeticExceptionEnd, _RTSPropagateException
