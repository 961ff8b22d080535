// cdecl entries for the power routines.  Each records the x87 status word after the routine
// (its stack must be empty again) and whether the registers the routine keeps were kept.
        .intel_syntax noprefix
        .text

        .globl  _gPowerStatusWord, _gPowerKept
        .data
_gPowerStatusWord: .long 0
_gPowerKept:       .long 0
        .text

#define SENTINEL_ECX 0x13572468
#define SENTINEL_ESI 0x0BADF00D
#define SENTINEL_EDI 0x600DCAFE

// uint32_t CallNaturalPower(uint32_t base, uint32_t exponent): ebx, ebp kept.
        .globl  _CallNaturalPower
_CallNaturalPower:
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 16]
        mov     ecx, [esp + 20]
        mov     ebx, SENTINEL_ECX
        call    _RTSNaturalPower
        xor     edx, edx
        cmp     ebx, SENTINEL_ECX
        sete    dl
        mov     [_gPowerKept], edx
        fnstsw  word ptr [_gPowerStatusWord]
        pop     edi
        pop     esi
        pop     ebx
        ret

// double CallIntegerPower(int32_t base, int32_t exponent): all but eax, edx kept.
        .globl  _CallIntegerPower
_CallIntegerPower:
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 16]
        mov     ecx, SENTINEL_ECX
        mov     esi, SENTINEL_ESI
        mov     edi, [esp + 20]
        push    edi
        mov     edi, SENTINEL_EDI
        xchg    ecx, [esp]
        call    _RTSIntegerPower
        xchg    ecx, [esp]                             // ecx = the exponent again, [esp] = ecx after
        pop     ebx
        xor     ecx, ecx
        cmp     ebx, [esp + 20]
        jne     1f
        cmp     esi, SENTINEL_ESI
        jne     1f
        cmp     edi, SENTINEL_EDI
        jne     1f
        inc     ecx
1:      mov     [_gPowerKept], ecx
        fnstsw  word ptr [_gPowerStatusWord]
        push    edx
        push    eax
        fld     qword ptr [esp]
        add     esp, 8
        pop     edi
        pop     esi
        pop     ebx
        ret

// double CallFloatPower(double base, double exponent): the result replaces the base and esp
// ends 8 bytes above where it was before the exponent was pushed.
        .globl  _CallFloatPower
_CallFloatPower:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     ebp, esp
        push    dword ptr [ebp + 24]
        push    dword ptr [ebp + 20]
        push    dword ptr [ebp + 32]
        push    dword ptr [ebp + 28]
        mov     ecx, SENTINEL_ECX
        mov     esi, SENTINEL_ESI
        mov     edi, SENTINEL_EDI
        call    _RTSFloatPower
        xor     eax, eax
        lea     edx, [ebp - 8]
        cmp     esp, edx
        jne     1f
        cmp     ecx, SENTINEL_ECX
        jne     1f
        cmp     esi, SENTINEL_ESI
        jne     1f
        cmp     edi, SENTINEL_EDI
        jne     1f
        inc     eax
1:      mov     [_gPowerKept], eax
        fnstsw  word ptr [_gPowerStatusWord]
        fld     qword ptr [ebp - 8]
        mov     esp, ebp
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret
