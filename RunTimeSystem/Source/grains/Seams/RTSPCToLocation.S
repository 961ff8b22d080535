// Placeholder for RTSPCToLocation until its owner builds it (one archive member).  It gives no
// location: the printer placeholders that follow it print nothing.
        .intel_syntax noprefix
        .text
        .globl  _RTSPCToLocation
_RTSPCToLocation:
        pushad
        push    offset .Lname
        call    _StopsSeamPrinterNotBuilt
        add     esp, 4
        popad
        ret
        .section .rdata,"dr"
.Lname: .asciz  "RTSPCToLocation"
