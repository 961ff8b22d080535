// cdecl entry: uint32_t CallCharacterRoutine(int which, uint32_t eax).  Records whether ecx
// (where the routine may not change it), edx, esi and edi were kept.
        .intel_syntax noprefix
        .data
        .globl  _gCharacterKept
_gCharacterKept: .long 0
routines:
        .long   _RTSIsKnownCharacter, _RTSIsLetterUppercase, _RTSIsLetterLowercase
        .long   _RTSIsLetterOther, _RTSIsLetter, _RTSLowercase, _RTSUppercase
        .long   _RTSCharacterOrdinal
        .text
        .globl  _CallCharacterRoutine
_CallCharacterRoutine:
        push    ebx
        push    esi
        push    edi
        mov     ebx, [esp + 16]
        mov     eax, [esp + 20]
        mov     ecx, 0x13572468
        mov     edx, 0x2468ACE0
        mov     esi, 0x0BADF00D
        mov     edi, 0x600DCAFE
        call    dword ptr [routines + 4 * ebx]
        xor     ebx, ebx
        cmp     edx, 0x2468ACE0
        jne     1f
        cmp     esi, 0x0BADF00D
        jne     1f
        cmp     edi, 0x600DCAFE
        jne     1f
        inc     ebx
        cmp     ecx, 0x13572468
        jne     1f
        inc     ebx                                    // 2: ecx kept too
1:      mov     [_gCharacterKept], ebx
        pop     edi
        pop     esi
        pop     ebx
        ret
