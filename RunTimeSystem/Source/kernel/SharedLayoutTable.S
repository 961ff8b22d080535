# The layout values that the register-level routines share with the ordinary functions.
# main compares the first SHARED_LAYOUT_COMPARED words with the ordinary functions' copy.
#include "SharedLayout.h"
        .intel_syntax noprefix
        .section .rdata,"dr"
        .globl  _SharedLayoutTable
        .p2align 2
_SharedLayoutTable:
        .long   SHARED_LAYOUT_ASSEMBLY
        .long   SHARED_LAYOUT_EXTRA_WORD, EH_TABLE_LOG2_ENTRIES
_SharedLayoutTableEnd:
        .if     (_SharedLayoutTableEnd - _SharedLayoutTable) != 4 * (SHARED_LAYOUT_COMPARED + 2)
        .error  "SharedLayoutTable has the wrong number of words"
        .endif
