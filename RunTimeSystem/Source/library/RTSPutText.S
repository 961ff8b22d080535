// Console output, bit fields, clocks and random numbers for compiled code.
// The PUT routines leave the grain stack: the C runtime's output runs on the worker's native
// stack, under the worker console lock, so that one call's text is one unit on the console.
#include "RTSPrelude.inc"
#include "library/RTSStringLayout.h"

        .text

// Saves ebp on the grain stack and its esp in TLS_INDEX_TOS, moves to the native stack and
// takes the console.
.macro PUT_ENTER
        push    ebp
        SWITCH_TO_NATIVE_STACK
        call    _RTSThunkConsoleLock
.endm

// Releases the console and returns on the grain stack with ebx = the current grain.
.macro PUT_LEAVE
        call    _RTSThunkConsoleUnlock
        mov     esp, TOS
        mov     ebp, [esp]
        mov     ebx, GCB
        pop     ebp
        ret
.endm

// Exception handlers: a register-level routine has no frame, so an exception at one of its
// program counters goes on through its return address unless an entry below says otherwise.
        .globl  _RTSPutSpace
        .p2align 4
_RTSPutSpace:
        RTS_EH_ENTRY _RTSPutSpace, _RTSPropagateException
        mov     eax, 0x20
        jmp     _RTSPutCharacter

        .globl  _RTSPutNewline
        .p2align 4
_RTSPutNewline:
        mov     eax, 0x2028
        jmp     _RTSPutCharacter

// eax = one UTF-16 unit; the thunk writes U+2028 as CR LF.
        .globl  _RTSPutCharacter
        .p2align 4
_RTSPutCharacter:
        PUT_ENTER
        call    _RTSThunkPutWideChar
        PUT_LEAVE

        .globl  _RTSPutBoolean
        .p2align 4
_RTSPutBoolean:
        PUT_ENTER
        push    eax
        mov     ecx, eax
        mov     eax, '~'
        call    _RTSThunkPutWideChar
        mov     eax, 't'
        test    ecx, ecx
        jnz     1f
        mov     eax, 'f'
1:      call    _RTSThunkPutWideChar
        pop     eax
        PUT_LEAVE

// A whole number through one of the ordinary functions; eax is kept.
.macro PUT_WORD name, helper
        .globl  \name
        .p2align 4
\name:
        PUT_ENTER
        push    eax
        push    eax
        call    \helper
        add     esp, 4
        pop     eax
        PUT_LEAVE
.endm

        PUT_WORD _RTSPutNatural, _RTSC_PutNaturalText
        PUT_WORD _RTSPutNaturalHexadecimal, _RTSC_PutHexadecimalText
        PUT_WORD _RTSPutInteger, _RTSC_PutIntegerText

// edx:eax = a double; eax and edx are kept.
        .globl  _RTSPutFloat
        .p2align 4
_RTSPutFloat:
        PUT_ENTER
        push    edx
        push    eax
        push    edx
        push    eax
        call    _RTSC_PutFloatText
        add     esp, 8
        pop     eax
        pop     edx
        PUT_LEAVE

// eax = a string header; each unit in order, U+2028 as one LF unit.  eax is kept.
        .globl  _RTSPutReferenceString
        .p2align 4
_RTSPutReferenceString:
        PUT_ENTER
        push    eax
        push    dword ptr [eax + STR_LENGTH]
        push    dword ptr [eax + STR_CHARS]
        call    _RTSC_PutReferenceText
        add     esp, 8
        pop     eax
        PUT_LEAVE

// ---- bit fields --------------------------------------------------------------------------
// Bit b of a field string is bit 31 - (b mod 32) of word b div 32.  A field lies in one word.

// The bit-field regions have clones laid out instruction for instruction like their masters:
// a return in the master (padded to five bytes) is a jump to the clone exit in the clone.

// edi = base, edx = bit offset, eax = width 0..32, ecx = value.  Aligned bytes, halves and
// words are stored alone, so that a field never rewrites the bytes beside it.
.macro PUT_BITS_BODY clone
        test    eax, eax
        jz      9f
        cmp     eax, 8
        je      8f
        cmp     eax, 16
        je      16f
        cmp     eax, 32
        jne     1f
        test    edx, 31
        jnz     1f
        shr     edx, 5
        mov     [edi + 4 * edx], ecx
        CLONE_RET \clone
8:      test    edx, 7
        jnz     1f
        shr     edx, 3
        xor     edx, 3
        mov     [edi + edx], cl
        CLONE_RET \clone
16:     test    edx, 15
        jnz     1f
        shr     edx, 4
        xor     edx, 1
        mov     [edi + 2 * edx], cx
        CLONE_RET \clone
1:      push    ebx
        push    esi
.if \clone == 0
.Lput_bits_two_words:
.endif
        mov     ebx, edx
        shr     ebx, 5
        lea     edi, [edi + 4 * ebx]
        and     edx, 31
        mov     esi, ecx
        mov     ecx, 32
        sub     ecx, eax
        shl     esi, cl
        mov     ebx, -1
        shl     ebx, cl
        mov     ecx, edx
        shr     esi, cl
        shr     ebx, cl
        and     esi, ebx
        not     ebx
        and     ebx, [edi]
        or      ebx, esi
        mov     [edi], ebx
.if \clone == 0
.Lput_bits_words_end:
.endif
        pop     esi
        pop     ebx
9:      CLONE_RET \clone
.endm

        .globl  _RTSPutBits
        .p2align 4
_RTSPutBits:
        PUT_BITS_BODY 0
        .globl  _RTSPutBitsEnd
_RTSPutBitsEnd:
        RTS_EH_ENTRY .Lput_bits_two_words, _RTSPopNGotoEH102
        RTS_EH_ENTRY .Lput_bits_words_end, _RTSPropagateException
        .p2align 4
        .globl  _CLONE_RTSPutBits
_CLONE_RTSPutBits:
        PUT_BITS_BODY 1
        RTS_CS_REGION _RTSPutBits, _RTSPutBitsEnd, 2, _CLONE_RTSPutBits

// edi = base, edx = bit offset, eax = width 1..32; eax = the field left-aligned.
.macro GET_BITS_ADDRESS
        mov     ecx, edx
        shr     ecx, 5
        mov     edi, [edi + 4 * ecx]
.endm

        .globl  _RTSGetBits
        .p2align 4
_RTSGetBits:
        GET_BITS_ADDRESS
        .globl  _RTSGetBitsAddressEnd
_RTSGetBitsAddressEnd:
        mov     ecx, edx
        and     ecx, 31
        shl     edi, cl
        mov     ecx, 32
        sub     ecx, eax
        mov     eax, -1
        shl     eax, cl
        and     eax, edi
        ret
// The clone leaves its region for the rest of the routine through the clone exit.
        .p2align 4
        .globl  _CLONE_RTSGetBits
_CLONE_RTSGetBits:
        GET_BITS_ADDRESS
        push    offset _RTSGetBitsAddressEnd
        {disp32} jmp _RTSCloneExitJump
        RTS_CS_REGION _RTSGetBits, _RTSGetBitsAddressEnd, 2, _CLONE_RTSGetBits

// ---- clocks ------------------------------------------------------------------------------

// edx:eax = ticks, ecx = a fraction over 2^32; edx:eax = ticks x fraction / 2^32, truncated.
.macro SCALE_TICKS
        mov     esi, edx
        mul     ecx
        mov     edi, edx
        mov     eax, esi
        mul     ecx
        add     eax, edi
        adc     edx, 0
.endm

        .globl  _RTSClockInuS
        .p2align 4
_RTSClockInuS:
        mfence
        rdtsc
        mov     ecx, [_gTicksToMicroseconds]
        SCALE_TICKS
        ret

// The double 2^52 + ns: the bias lets the caller take ns out with one subtraction.
        .globl  _RTSClockInnS
        .p2align 4
_RTSClockInnS:
        mfence
        rdtsc
        sub     eax, [_gRunStartTime]
        sbb     edx, [_gRunStartTime + 4]
        mov     ecx, [_gTicksToNanoseconds]
        SCALE_TICKS
        add     edx, 0x43300000
        ret

// ---- random numbers and the worker count -------------------------------------------------

        .globl  _RTSRandomNatural
        .p2align 4
_RTSRandomNatural:
        RTS_EH_ENTRY _RTSRandomNatural, _RTSExceptionCallHandler
        mov     eax, [_gStealRandomState]
        mov     edx, eax
        shl     edx, 13
        xor     eax, edx
        mov     edx, eax
        shr     edx, 17
        xor     eax, edx
        mov     edx, eax
        shl     edx, 5
        xor     eax, edx
        mov     [_gStealRandomState], eax
        ret

// A double in [1, 2) from the low 52 bits of the state, less 1.0.
        .globl  _RTSRandomFloat
        .p2align 4
_RTSRandomFloat:
        mov     eax, [_gRandomFloatState]
        mov     edx, [_gRandomFloatState + 4]
        mov     esi, eax
        mov     edi, edx
        shld    edi, esi, 13
        shl     esi, 13
        xor     eax, esi
        xor     edx, edi
        mov     esi, eax
        mov     edi, edx
        shrd    esi, edi, 7
        shr     edi, 7
        xor     eax, esi
        xor     edx, edi
        mov     esi, eax
        mov     edi, edx
        shld    edi, esi, 17
        shl     esi, 17
        xor     eax, esi
        xor     edx, edi
        mov     [_gRandomFloatState], eax
        mov     [_gRandomFloatState + 4], edx
        and     edx, 0xFFFFF
        or      edx, 0x3FF00000
        push    edx
        push    eax
        fld     qword ptr [esp]
        fld1
        fsubp   st(1), st
        fstp    qword ptr [esp]
        pop     eax
        pop     edx
        ret

        .globl  _RTSNCPUs
        .p2align 4
_RTSNCPUs:
        mov     eax, [_gWorkerCount]
        ret
.Lput_text_end:
        RTS_EH_ENTRY .Lput_text_end, _RTSPropagateException
