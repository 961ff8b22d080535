// Addresses of the names that compiled code may reference, in the order of RTSRoutineNames.def,
// and a weak placeholder for every routine or data item whose owner has not built it yet.
// The placeholders live in this object because a weak default binds only references from the
// object that defines it; a strong definition elsewhere replaces it at link time.
#include "RTSPrelude.inc"
#include "loader/RTSRoutineBindings.h"


// A routine placeholder stops the run naming the routine.
#define RTS_PLACEHOLDER_OWN(name)                 \
        .section .rdata$rtsph, "dr";              \
name##_PlaceholderName: .asciz #name;             \
        .section .text$rtsph_##name, "xr";        \
        .weak _##name;                            \
_##name:                                          \
        push offset name##_PlaceholderName;       \
        call _RTSNotBuilt;
#define RTS_PLACEHOLDER_OTHER(name)
#define RTS_ROUTINE(name) RTS_BIND_CAT(RTS_PLACEHOLDER_, RTS_BOUND_KIND(name))(name)
#define RTS_DATA(name)
#include "loader/RTSRoutineNames.def"
#undef RTS_ROUTINE
#undef RTS_DATA

// The main grain's code range, until the scheduler places its code there.
        .section .text$rtsph_RTSstart_0, "xr"
        .weak _RTSstart
_RTSstart:
        push offset RTSstart_PlaceholderName
        call _RTSNotBuilt
        .section .text$rtsph_RTSstart_1, "xr"
        .weak _RTSend
_RTSend:
        int3
        .section .rdata$rtsph, "dr"
RTSstart_PlaceholderName: .asciz "RTSstart"

// Data placeholders: zero, except the x87 control words whose values are fixed.  Each weak
// default begins its own section: this linker adds a default's offset in its section twice.
#define RTS_ROUTINE(name)
#define RTS_DATA(name)                            \
        .section .data$rtsph_##name, "dw";        \
        .balign 16;                               \
        .weak _##name;                            \
_##name: .long RTS_BIND_PICK2(RTS_DATA_HAS_VALUE_##name, 0, ~); .space 60;
#define RTS_DATA_HAS_VALUE_RTSFPUStandardMode ~, 0x033B
#define RTS_DATA_HAS_VALUE_RTSFPURoundToZeroMode ~, 0x0F3B
#define RTS_DATA_HAS_VALUE_RTSFPURoundToPlusInfinityMode ~, 0x0B3B
#define RTS_DATA_HAS_VALUE_RTSFPURoundToMinusInfinityMode ~, 0x073B
#include "loader/RTSRoutineNames.def"
#undef RTS_ROUTINE
#undef RTS_DATA

// The bound address of every name, in list order.
        .section .rdata, "dr"
        .balign 4
        .globl _RTSRoutineAddresses
_RTSRoutineAddresses:
#define RTS_ROUTINE(name) .long RTS_BIND_CAT(_, RTS_BOUND_SYMBOL(name));
#define RTS_DATA(name) .long _##name;
#include "loader/RTSRoutineNames.def"
#undef RTS_ROUTINE
#undef RTS_DATA
        .globl _RTSRoutineAddressesEnd
_RTSRoutineAddressesEnd:

// What the reserved EH_Table entries name.
        .globl _RTSStartEndAddresses
_RTSStartEndAddresses:
        .long _RTSstart, _RTSend, _RTSStartEndHandler, _ExceptionTableFailure
