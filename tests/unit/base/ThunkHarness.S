# Calls a register-preserving thunk with known values in every register and records what
# the registers hold afterwards.
#include "RTSLayout.h"
        .intel_syntax noprefix

        .data
        .p2align 2
gTarget:        .long 0
gAfter:         .long 0
gNativeEsp:     .long 0
gEspBefore:     .long 0

        .text
# Patterns of the registers the caller does not choose.
#define EBX_IN 0xB0B1B2B3
#define ECX_IN 0xC0C1C2C3
#define EDX_IN 0xD0D1D2D3
#define ESI_IN 0x50515253
#define EDI_IN 0xE0E1E2E3
#define EBP_IN 0xBEBFBDBC

# Stores the registers into gAfter[0..6] (eax ebx ecx edx esi edi ebp) and the change of esp
# across the call into gAfter[7].
.macro RECORD
        push    eax
        mov     eax, [gAfter]
        mov     [eax + 4], ebx
        mov     [eax + 8], ecx
        mov     [eax + 12], edx
        mov     [eax + 16], esi
        mov     [eax + 20], edi
        mov     [eax + 24], ebp
        pop     dword ptr [eax]
        mov     ecx, esp
        sub     ecx, [gEspBefore]
        mov     [eax + 28], ecx
.endm

# uint32_t RunThunk(thunk, eaxIn, w0, w1, w2, after[8]): w0 is the word nearest the return
# address.  Returns nothing useful; the results are in after.
        .globl  _RunThunk
_RunThunk:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 20]
        mov     [gTarget], eax
        mov     eax, [esp + 40]
        mov     [gAfter], eax
        push    dword ptr [esp + 36]
        push    dword ptr [esp + 36]
        push    dword ptr [esp + 36]
        mov     eax, [esp + 36]
        mov     [gEspBefore], esp
        mov     ebx, EBX_IN
        mov     ecx, ECX_IN
        mov     edx, EDX_IN
        mov     esi, ESI_IN
        mov     edi, EDI_IN
        mov     ebp, EBP_IN
        call    [gTarget]
        RECORD
        add     esp, 12
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

# void RunThunkOnGrainStack(thunk, eaxIn, grainStackTop, after[8]): as RunThunk, with esp on
# a stack of the caller's choosing and the native stack pointer below the current frame.
# TLS_INDEX_GCB must hold EBX_IN: that is where the thunk takes ebx from.
        .globl  _RunThunkOnGrainStack
_RunThunkOnGrainStack:
        push    ebp
        push    ebx
        push    esi
        push    edi
        push    dword ptr fs:[TEB_ARBITRARY_USER_POINTER]
        mov     eax, [esp + 24]
        mov     [gTarget], eax
        mov     eax, [esp + 36]
        mov     [gAfter], eax
        mov     [gNativeEsp], esp
        lea     ecx, [esp - 512]
        mov     fs:[TEB_ARBITRARY_USER_POINTER], ecx
        mov     eax, [esp + 28]
        mov     esp, [esp + 32]
        mov     [gEspBefore], esp
        mov     ebx, EBX_IN
        mov     ecx, ECX_IN
        mov     edx, EDX_IN
        mov     esi, ESI_IN
        mov     edi, EDI_IN
        mov     ebp, EBP_IN
        call    [gTarget]
        RECORD
        mov     esp, [gNativeEsp]
        pop     dword ptr fs:[TEB_ARBITRARY_USER_POINTER]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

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
