# The layout values that the register-level routines share with the ordinary functions.
#include "RTSLayout.h"
        .intel_syntax noprefix
        .section .rdata,"dr"
        .globl  _SharedLayoutTable
        .p2align 2
_SharedLayoutTable:
        .long   1, 0, TLS_INDEX_FIRST, SIZE_CLASS_MIN, SIZE_CLASS_MAX, 0, -1
        .long   0x100, 2, 0x80, 0x9c, 0xbc, 0x20, 0x58, 0x10, 0x14, 0x14, 0x0c, 0x38
        .long   0x24, 0x18
