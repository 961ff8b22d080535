// Placeholder for RTSIsDynamicDataAddress until its owner builds it (one archive member).
        .intel_syntax noprefix
        .text
        .globl  _RTSIsDynamicDataAddress
_RTSIsDynamicDataAddress:
        push    offset .Lname
        call    _StopsSeamNotBuilt
        .section .rdata,"dr"
.Lname: .asciz  "RTSIsDynamicDataAddress"
