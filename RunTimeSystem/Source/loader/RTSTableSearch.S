// The branch-free searches of CS_Table and EH_Table, and the markers around the run-time
// system's own tables (their entries come from RTSTables.inc).
#include "RTSPrelude.inc"

        .section .rdata$rtscs_a, "dr"
        .balign 16
        .globl _RTSOwnCSTableStart
_RTSOwnCSTableStart:
        .section .rdata$rtscs_z, "dr"
        .globl _RTSOwnCSTableEnd
_RTSOwnCSTableEnd:
        .section .rdata$rtseh_a, "dr"
        .balign 16
        .globl _RTSOwnEHTableStart
_RTSOwnEHTableStart:
        .section .rdata$rtseh_z, "dr"
        .globl _RTSOwnEHTableEnd
_RTSOwnEHTableEnd:
        .long 0xFFFFFFFF

        .section .rdata, "dr"
        .balign 4
        .globl _RTSTableSearchCapability
        .globl _RTSTableSearchStepBytes
_RTSTableSearchCapability: .long TABLE_SEARCH_CAPABILITY
_RTSTableSearchStepBytes: .long TABLE_SEARCH_STEP_BYTES
// The answer for a key below every region: an entry that contains nothing.
        .balign 16
RTSNoRegionEntry: .long 0, 0, 0, 0
RTSNoRegionAddress: .long RTSNoRegionEntry

// One step: base += stride when the key of entry base + stride is at or below the key in ecx.
.macro SEARCH_STEP stride
99:
        {disp32} lea edx, [eax + \stride]
        cmp ecx, [edx]
        cmovae eax, edx
98:
        .if (98b - 99b) != TABLE_SEARCH_STEP_BYTES
        .error "search step length differs from TABLE_SEARCH_STEP_BYTES"
        .endif
.endm

// Steps for the step counts capability down to 1, largest stride first.
.macro SEARCH_STEPS entry_bytes
        .set k, TABLE_SEARCH_CAPABILITY - 1
        .rept TABLE_SEARCH_CAPABILITY
        SEARCH_STEP ((1 << k) * \entry_bytes)
        .set k, k - 1
        .endr
.endm

// ecx = key -> eax = entry address; edx changed, every other register kept.
.macro SEARCH_ROUTINE name, params, entry_bytes
        .globl _\name
        .balign 16
_\name:
        mov eax, [_\params + TSP_START]
        mov edx, [_\params + TSP_L]
        cmp ecx, [_\params + TSP_SPLIT_KEY]
        cmovae eax, [_\params + TSP_UPPER_BASE]
        cmovae edx, [_\params + TSP_L2]
        add edx, offset 97f
        jmp edx
        SEARCH_STEPS \entry_bytes
97:
.endm

        .text
        SEARCH_ROUTINE RTSSearchCSTable, gCSTable, CS_ENTRY_BYTES
        cmp ecx, [eax + CS_ENTRY_START]
        cmovb eax, [RTSNoRegionAddress]
        ret

        SEARCH_ROUTINE RTSSearchEHTable, gEHTable, EH_ENTRY_BYTES
        ret

// C entry points: key on the stack.
        .globl _RTSC_SearchCSTable
        .globl _RTSC_SearchEHTable
_RTSC_SearchCSTable:
        mov ecx, [esp + 4]
        jmp _RTSSearchCSTable
_RTSC_SearchEHTable:
        mov ecx, [esp + 4]
        jmp _RTSSearchEHTable
