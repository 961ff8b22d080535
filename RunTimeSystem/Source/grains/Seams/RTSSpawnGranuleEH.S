// Placeholder for a register-level routine of another subsystem: stops the run naming it.
        .intel_syntax noprefix
        .section .rdata,"dr"
1:      .asciz  "RTSSpawnGranuleEH"
        .text
        .globl  _RTSSpawnGranuleEH
_RTSSpawnGranuleEH:
        mov     esp, fs:[0x14]
        push    offset 1b
        call    _StopsSeamNotBuilt
