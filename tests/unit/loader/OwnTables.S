// Regions and handler entries declared the way register-level code declares them, so that this
// test program's own tables are not empty.
#include "RTSTables.inc"
        .intel_syntax noprefix
        .text
        .balign 16
        .globl _TestRegionCode
_TestRegionCode:
r0:     nop
r1:     nop
r2:     nop
r3:     nop
r4:     nop
r5:     nop
r6:     ret
        // Unsorted on purpose: the loader sorts the run-time system's regions.
        RTS_CS_REGION r3, r4, 0x800
        RTS_CS_REGION r0, r1, 0x20208, r0
        RTS_CS_REGION r5, r6, 0x1
        RTS_CS_REGION r1, r3, 0x4
        RTS_CS_REGION r4, r5, 0x2
        RTS_EH_ENTRY r0, r6
        RTS_EH_ENTRY r2, r6
        RTS_EH_ENTRY r4, r6
