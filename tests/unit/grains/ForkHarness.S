# Runs one fork, die or signal routine as compiled code would call it, on a stack of the test's
# own, and comes back to the test at whichever place the routine continues: the caller's
# continuation (the routine returned), a child's start, the parent's resumption after a join,
# or a grain that the scheduler dispatched.
#include "RTSLayout.h"
        .intel_syntax noprefix

# struct Scene (ForkHarness.h)
#define SC_ROUTINE 0
#define SC_GRAIN 4
#define SC_EBP 8
#define SC_STACK_TOP 12
#define SC_ECX 16
#define SC_ESI 20
#define SC_EDI 24
#define SC_EAX 28
#define SC_OUTCOME 32
#define SC_EBX_AT 36
#define SC_ESP_AT 40
#define SC_EBP_AT 44
#define SC_ESI_AT 48
#define SC_GCB_AT 52
#define SC_JUMP 56

        .data
scene:          .long 0
savedEsp:       .long 0
savedUserPointer: .long 0

        .text
        .globl  _RunScene, _ForkReturnPoint, _ChildStart, _ParentResumed, _SchedulerReached
_RunScene:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 20]
        mov     scene, eax
        mov     savedEsp, esp
        mov     eax, fs:[TEB_ARBITRARY_USER_POINTER]
        mov     savedUserPointer, eax
        lea     eax, [esp - 256]
        mov     fs:[TEB_ARBITRARY_USER_POINTER], eax
        mov     edx, scene
        mov     ebx, [edx + SC_GRAIN]
        mov     fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)], ebx
        mov     ebp, [edx + SC_EBP]
        mov     ecx, [edx + SC_ECX]
        mov     esi, [edx + SC_ESI]
        mov     edi, [edx + SC_EDI]
        mov     esp, [edx + SC_STACK_TOP]
        mov     eax, [edx + SC_ROUTINE]
        cmp     dword ptr [edx + SC_JUMP], 0
        jne     1f
        push    offset _ForkReturnPoint                  # the caller's continuation
1:      push    eax
        mov     eax, [edx + SC_EAX]
        ret                                               # "call" the routine
_ForkReturnPoint:
        push    1
        jmp     record
_ChildStart:
        push    2
        jmp     record
_ParentResumed:
        push    3
        jmp     record
_SchedulerReached:
        push    4
record:
        mov     edx, scene
        pop     dword ptr [edx + SC_OUTCOME]
        mov     [edx + SC_EBX_AT], ebx
        mov     [edx + SC_ESP_AT], esp
        mov     [edx + SC_EBP_AT], ebp
        mov     [edx + SC_ESI_AT], esi
        mov     eax, fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        mov     [edx + SC_GCB_AT], eax
        mov     esp, savedEsp
        mov     eax, savedUserPointer
        mov     fs:[TEB_ARBITRARY_USER_POINTER], eax
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
