// Placeholder for the handler ExceptionTableFailure, until its owner builds it. This file is one member of an
// archive linked after the run-time objects, so it is used only while nothing else defines it.
        .intel_syntax noprefix
        .text
        .globl  _ExceptionTableFailure
_ExceptionTableFailure:
        mov     esp, fs:[0x14]
        push    offset .Lname
        call    _SeamNotBuilt
        .section .rdata,"dr"
.Lname: .asciz  "ExceptionTableFailure"
