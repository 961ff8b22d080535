// The high bound of the register-level code (see RTSAsmCodeStart.S).
        .intel_syntax noprefix
        .text
        .globl  _RTSAsmCodeEnd
        .p2align 4
_RTSAsmCodeEnd:
        int3
