// Placeholder for the clone exit until its owner builds it: one member of an archive linked after
// the run-time objects, so it is used only while nothing else defines RTSCloneExitJump.
        .intel_syntax noprefix
        .section .rdata,"dr"
.Lname: .asciz "RTSCloneExitJump"
        .text
        .globl  _RTSCloneExitJump
_RTSCloneExitJump:
        push    offset .Lname
        call    _SeamNotBuilt
