// The free-list return with the C calling convention, for the trim tests.
        .intel_syntax noprefix
        .text
        .globl  _RTSReturnThreadARQueuesC
_RTSReturnThreadARQueuesC:
        push    esi
        push    edi
        mov     edx, [esp + 12]
        call    _RTSReturnThreadARQueues
        pop     edi
        pop     esi
        ret
