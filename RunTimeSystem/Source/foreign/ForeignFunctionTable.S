// ForeignFunctionTable: the handler of every foreign-function number 0 to 2048.
// Numbers that the list does not name run ff_Dummy; named handlers that are not built yet
// run a stop that names them, so a program never gets a silent wrong result from them.
#include "RTSPrelude.inc"
#include "ForeignLayout.h"

        .macro FF_LATER_STUB num, title
        .section .rdata,"dr"
FFLaterName_\num:
        .asciz  "\title"
        .text
        .p2align 2
FFLater_\num:
        push    offset FFLaterName_\num
        call    _RTSNotBuilt
        .set    FFH_\num, FFLater_\num
        .endm

        .macro FF_UNNAMED_STUB num
        FF_LATER_STUB \num, "foreign function \num"
        .endm

#define FF_BUILT(n, name) .set FFH_##n, _##name
#define FF_LATER(n, name) FF_LATER_STUB n, #name
#define FF_UNNAMED(n) FF_UNNAMED_STUB n
#define FF_UNNAMED_BUILT(n, name) .set FFH_##n, _##name
#define FF_NAMEONLY(n, text)
#include "ForeignFunctions.def"
#undef FF_BUILT
#undef FF_LATER
#undef FF_UNNAMED
#undef FF_UNNAMED_BUILT
#undef FF_NAMEONLY

        .altmacro
        .macro FF_SLOT n
        .ifdef FFH_\n
        .long   FFH_\n
        .else
        .long   _ff_Dummy
        .endif
        .endm

        .section .rdata,"dr"
        .globl  _ForeignFunctionTable
        .p2align 2
_ForeignFunctionTable:
        .set    ffslot, 0
        .rept   FF_TABLE_SLOTS
        FF_SLOT %ffslot
        .set    ffslot, ffslot + 1
        .endr
        .noaltmacro
