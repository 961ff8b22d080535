// A program whose own tables are large enough to link whatever the run-time system declares:
// five critical regions and two handler entries, routine references by name, inner addresses.
#include "m0b.inc"

        SOURCE_FILE "loader_link.mv"

        PROC main, 5
        EH_FRAME
        LINE 1
r0:     call helper
r1:     nop
r2:     nop
r3:     nop
r4:     nop
r5:     LINE 2
        RETURN

        PROC helper, 6
        EH_FRAME
        LINE 4
        mov eax, offset table
        mov eax, [eax]
        LINE 5
        RETURN

        CS_ENTRY r0, r1, 0x800, 0
        CS_ENTRY r1, r2, 0x4, 0
        CS_ENTRY r2, r3, 0x2, 0
        CS_ENTRY r3, r4, 0x1, 0
        CS_ENTRY r4, r5, 0x20208, r4

        DATA
table:  .long RTSYield, RTSSemaphoreLock, RTSSemaphoreRemoveResource, helper
        CODE

        PROGRAM_END main
