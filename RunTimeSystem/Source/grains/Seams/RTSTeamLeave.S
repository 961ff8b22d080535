// Placeholder for a register-level routine of another subsystem: stops the run naming it.
        .intel_syntax noprefix
        .section .rdata,"dr"
1:      .asciz  "RTSTeamLeave"
        .text
        .globl  _RTSTeamLeave
_RTSTeamLeave:
        mov     esp, fs:[0x14]
        push    offset 1b
        call    _StopsSeamNotBuilt
