// The high bound of the register-level code (see RTSAsmCodeStart.S).
#include "RTSPrelude.inc"
        .text
        .globl  _RTSAsmCodeEnd
        .p2align 4
_RTSAsmCodeEnd:
        int3
