# Calls RTSForeignCall the way compiled code does, from a grain stack of the test's own,
# with the thread's slots and native stack pointer set up as on a worker.
#include "RTSLayout.h"
        .intel_syntax noprefix

# struct CallFrame (CallHarness.h)
#define CF_NUMBER 0
#define CF_COUNT 4
#define CF_ARGS 8
#define CF_GRAIN_STACK_TOP 12
#define CF_GRAIN 16
#define CF_EBP_IN 20
#define CF_EDI_IN 24
#define CF_ESP_BEFORE 28
#define CF_ESP_AFTER 32
#define CF_EBX_AFTER 36
#define CF_EBP_AFTER 40
#define CF_EDI_AFTER 44
#define CF_NATIVE_TOP 48

        .data
savedEsp:       .long 0
savedFrame:     .long 0
savedUserPointer: .long 0

        .text
        .globl  _CallForeign
# void CallForeign(CallFrame *frame)
_CallForeign:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     esi, [esp + 20]
        mov     savedFrame, esi
        mov     savedEsp, esp
        mov     eax, fs:[TEB_ARBITRARY_USER_POINTER]
        mov     savedUserPointer, eax
        lea     eax, [esp - 64]                           # native stack: below this frame
        mov     fs:[TEB_ARBITRARY_USER_POINTER], eax
        mov     [esi + CF_NATIVE_TOP], eax
        mov     ebx, [esi + CF_GRAIN]
        mov     fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)], ebx
        mov     esp, [esi + CF_GRAIN_STACK_TOP]
        mov     [esi + CF_ESP_BEFORE], esp
        push    dword ptr [esi + CF_NUMBER]
        mov     ecx, [esi + CF_COUNT]
        mov     edx, [esi + CF_ARGS]
        test    ecx, ecx
        jz      2f
1:      push    dword ptr [edx]                           # first argument pushed first
        add     edx, 4
        dec     ecx
        jnz     1b
2:      mov     ecx, [esi + CF_COUNT]
        mov     ebp, [esi + CF_EBP_IN]
        mov     edi, [esi + CF_EDI_IN]
        call    _RTSForeignCall
        mov     esi, savedFrame
        mov     [esi + CF_ESP_AFTER], esp
        mov     [esi + CF_EBX_AFTER], ebx
        mov     [esi + CF_EBP_AFTER], ebp
        mov     [esi + CF_EDI_AFTER], edi
        mov     esp, savedEsp
        mov     eax, savedUserPointer
        mov     fs:[TEB_ARBITRARY_USER_POINTER], eax
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

# A handler that spoils every register a handler may and may not spoil except edi and esp.
        .globl  _SpoilingHandler
_SpoilingHandler:
        mov     eax, 0x0BAD0001
        mov     ebx, 0x0BAD0002
        mov     ecx, 0x0BAD0003
        mov     edx, 0x0BAD0004
        mov     esi, 0x0BAD0005
        mov     ebp, 0x0BAD0006
        ret

# A handler that leaves the native stack pointer elsewhere: it returns with four words pushed.
        .globl  _StackLeavingHandler
_StackLeavingHandler:
        pop     eax
        push    0x11
        push    0x22
        push    0x33
        push    0x44
        jmp     eax

# A queued grain that, once dispatched, counts its run and gives the worker back at once.
        .data
        .globl  _OtherGrainRuns
_OtherGrainRuns: .long 0
        .text
        .globl  _OtherGrainBody
_OtherGrainBody:
        inc     dword ptr _OtherGrainRuns
        mov     esp, fs:[TEB_ARBITRARY_USER_POINTER]
        jmp     _RTSGetReadyGranule
