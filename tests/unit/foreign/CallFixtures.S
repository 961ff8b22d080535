# Fixtures of the foreign-call tests: handlers that break the rules, and a grain to queue.
#include "RTSLayout.h"
        .intel_syntax noprefix

        .text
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
