// Placeholder for a register-level routine of another subsystem: stops the run naming it.
        .intel_syntax noprefix
        .section .rdata,"dr"
1:      .asciz  "RTSStartStubEH"
        .text
        .globl  _RTSStartStubEH
_RTSStartStubEH:
        mov     esp, fs:[0x14]
        push    offset 1b
        call    _StopsSeamNotBuilt
