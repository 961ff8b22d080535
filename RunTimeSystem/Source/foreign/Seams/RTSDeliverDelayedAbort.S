# Placeholder for a register-level routine of another subsystem.
        .intel_syntax noprefix
        .section .rdata,"dr"
1:      .asciz  "RTSDeliverDelayedAbort"
        .text
        .globl  _RTSDeliverDelayedAbort
_RTSDeliverDelayedAbort:
        mov     esp, fs:[0x14]                            # the worker's native stack
        push    offset 1b
        call    _FFHandlerNotBuilt
