// The shared register-call harness of the unit tests (RegisterCall.h).
#include "RTSLayout.h"
        .intel_syntax noprefix

// struct RegisterCall
#define RC_ROUTINE 0
#define RC_EAX 4
#define RC_EBX 8
#define RC_ECX 12
#define RC_EDX 16
#define RC_ESI 20
#define RC_EDI 24
#define RC_EBP 28
#define RC_STACK_TOP 32
#define RC_FLAGS 36
#define RC_PUSHES 40
#define RC_PUSH_COUNT 44
#define RC_EXIT 48
#define RC_EAX_OUT 52
#define RC_EBX_OUT 56
#define RC_ECX_OUT 60
#define RC_EDX_OUT 64
#define RC_ESI_OUT 68
#define RC_EDI_OUT 72
#define RC_EBP_OUT 76
#define RC_ESP_OUT 80
#define RC_ESP_ENTRY 84
#define RC_NATIVE_TOP 88
#define RC_GRAIN_SLOT_OUT 92
#define RC_FPU_STATUS 96
#define RC_EFLAGS_OUT 100

#define FLAG_CALL 1
#define FLAG_GRAIN_SLOT 2
#define FLAG_NATIVE_STACK 4
#define FLAG_FPU_STATUS 8
#define FLAG_TRAP 16

        .data
        .p2align 2
current:        .long 0
savedEsp:       .long 0
savedNativeSp:  .long 0
exitEax:        .long 0
exitFlags:      .long 0

        .text
        .globl  _RunRegisterCall
_RunRegisterCall:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 20]
        mov     [current], eax
        mov     [savedEsp], esp
        mov     edx, fs:[TEB_ARBITRARY_USER_POINTER]
        mov     [savedNativeSp], edx
        test    dword ptr [eax + RC_FLAGS], FLAG_NATIVE_STACK
        jz      1f
        lea     edx, [esp - 256]                          // below this frame
        mov     fs:[TEB_ARBITRARY_USER_POINTER], edx
        mov     [eax + RC_NATIVE_TOP], edx
1:      test    dword ptr [eax + RC_FLAGS], FLAG_GRAIN_SLOT
        jz      1f
        mov     edx, [eax + RC_EBX]
        mov     fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)], edx
1:      mov     edx, [eax + RC_STACK_TOP]
        test    edx, edx
        jz      1f                                        // no stack given: the harness's own
        mov     esp, edx
1:
        mov     ecx, [eax + RC_PUSH_COUNT]
        mov     edx, [eax + RC_PUSHES]
        test    ecx, ecx
        jz      2f
1:      push    dword ptr [edx]
        add     edx, 4
        dec     ecx
        jnz     1b
2:      mov     [eax + RC_ESP_ENTRY], esp
        test    dword ptr [eax + RC_FLAGS], FLAG_CALL
        jz      1f
        push    offset _RegisterCallReturned
1:      push    dword ptr [eax + RC_ROUTINE]
        test    dword ptr [eax + RC_FLAGS], FLAG_TRAP
        jz      1f
        pushfd
        or      dword ptr [esp], 0x100                    // single steps from here on
        popfd
1:      mov     ebx, [eax + RC_EBX]
        mov     ecx, [eax + RC_ECX]
        mov     edx, [eax + RC_EDX]
        mov     esi, [eax + RC_ESI]
        mov     edi, [eax + RC_EDI]
        mov     ebp, [eax + RC_EBP]
        mov     eax, [eax + RC_EAX]
        ret                                               // into the routine

.macro EXIT_POINT n
        mov     [exitEax], eax
        mov     eax, \n
        jmp     record
.endm
        .globl  _RegisterCallReturned, _RegisterCallExit2, _RegisterCallExit3, _RegisterCallExit4
        .globl  _RegisterCallExit5, _RegisterCallExit6, _RegisterCallExit7, _RegisterCallExit8
_RegisterCallReturned:
        EXIT_POINT 1
_RegisterCallExit2:
        EXIT_POINT 2
_RegisterCallExit3:
        EXIT_POINT 3
_RegisterCallExit4:
        EXIT_POINT 4
_RegisterCallExit5:
        EXIT_POINT 5
_RegisterCallExit6:
        EXIT_POINT 6
_RegisterCallExit7:
        EXIT_POINT 7
_RegisterCallExit8:
        EXIT_POINT 8
record:
        pushfd
        pop     dword ptr [exitFlags]
        push    edx
        mov     edx, [current]
        mov     [edx + RC_EXIT], eax
        pop     dword ptr [edx + RC_EDX_OUT]
        mov     eax, [exitEax]
        mov     [edx + RC_EAX_OUT], eax
        mov     [edx + RC_EBX_OUT], ebx
        mov     [edx + RC_ECX_OUT], ecx
        mov     [edx + RC_ESI_OUT], esi
        mov     [edx + RC_EDI_OUT], edi
        mov     [edx + RC_EBP_OUT], ebp
        mov     [edx + RC_ESP_OUT], esp
        mov     eax, [exitFlags]
        mov     [edx + RC_EFLAGS_OUT], eax
        mov     eax, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        mov     [edx + RC_GRAIN_SLOT_OUT], eax
        test    dword ptr [edx + RC_FLAGS], FLAG_FPU_STATUS
        jz      1f
        fnstsw  ax
        movzx   eax, ax
        mov     [edx + RC_FPU_STATUS], eax
1:      mov     esp, [savedEsp]
        mov     eax, [savedNativeSp]
        mov     fs:[TEB_ARBITRARY_USER_POINTER], eax
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
