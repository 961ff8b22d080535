# Fixture of the console tests: the disaster bridge of the ordinary functions, caught where it
# enters the stop.
        .intel_syntax noprefix

# The disaster bridge of the ordinary functions, caught where it enters the stop: this
# RTSDisaster records the registers it was given and returns to CallCDisaster's caller.
        .data
        .p2align 2
        .globl  _gDisasterPC, _gDisasterMessage
_gDisasterPC:           .long 0
_gDisasterMessage:      .long 0
gBridgeEsp:             .long 0

        .text
# void CallCDisaster(const wchar_t *message)
        .globl  _CallCDisaster, _CDisasterReturn
_CallCDisaster:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 20]
        mov     [gBridgeEsp], esp
        push    eax
        call    _RTSC_C_Disaster
_CDisasterReturn:
        int3                            # RTSC_C_Disaster never returns

        .globl  _RTSDisaster
_RTSDisaster:
        mov     [_gDisasterPC], eax
        mov     [_gDisasterMessage], esi
        mov     esp, [gBridgeEsp]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
