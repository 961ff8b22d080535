// Placeholder for the clone exit until its owner builds it: one member of an archive linked after
// the run-time objects, so it is used only while nothing else defines RTSCloneExitReturn.
        .intel_syntax noprefix
        .section .rdata,"dr"
.Lname: .asciz "RTSCloneExitReturn"
        .text
        .globl  _RTSCloneExitReturn
_RTSCloneExitReturn:
        push    offset .Lname
        call    _SeamNotBuilt
