// The low bound of the register-level code.  The build links this object before every other
// register-level object and RTSAsmCodeEnd.S after the last, so their .text lies in between.
#include "RTSPrelude.inc"
        .text
        .globl  _RTSAsmCodeStart
        .p2align 4
_RTSAsmCodeStart:
        int3
