# Fixtures of the exception tests: a marked call site, a raise's call site and an argument type.
        .intel_syntax noprefix

        .text
        .globl  _MarkedCallSite
MarkedHandler:
        {disp32} jmp _RegisterCallExit4
        .skip   6, 0x90
_MarkedCallSite:
        .byte   0xB9
        .long   MarkedHandler - (. + 4)

# A raise's call site: the word after the call is the displacement of the handler, CaptureA.
        .globl  _RaiseCallSite
_RaiseCallSite:
        .long   _RegisterCallExit2 - (_RaiseCallSite + 4)

# An argument type: the initialiser keeps the area's address, the copier copies word 0, the
# finaliser counts its calls and keeps the size it was given.
        .globl  _TypeInitialise, _TypeCopy, _TypeFinalise, _gTypeFinalised, _gTypeFinalSize
_TypeInitialise:
        ret
_TypeCopy:
        mov     eax, [esi]
        mov     [edi], eax
        ret
_TypeFinalise:
        inc     dword ptr [_gTypeFinalised]
        mov     ecx, [esp + 4]
        mov     [_gTypeFinalSize], ecx
        ret
        .data
_gTypeFinalised: .long 0
_gTypeFinalSize: .long 0
