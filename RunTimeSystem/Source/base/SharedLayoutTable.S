// The layout values that the register-level routines share with the ordinary functions.
// main compares the first SHARED_LAYOUT_COMPARED words with the ordinary functions' copy.
#include "RTSPrelude.inc"
#include "SharedLayout.h"
        .section .rdata,"dr"
        .globl  _SharedLayoutTable
        .p2align 2
_SharedLayoutTable:
#define SHARED_LAYOUT_WORD(name, value) .long name;
        SHARED_LAYOUT_ENTRIES(SHARED_LAYOUT_WORD)
        .long   SHARED_LAYOUT_EXTRA_WORD, EH_TABLE_LOG2_ENTRIES
_SharedLayoutTableEnd:
        .if     (_SharedLayoutTableEnd - _SharedLayoutTable) != 4 * (SHARED_LAYOUT_COMPARED + 2)
        .error  "SharedLayoutTable has the wrong number of words"
        .endif

// Each word against the value of the format, when this file is assembled (the C++ side checks
// its own copy with static_assert).
#define SHARED_LAYOUT_CHECK(name, value) .if (name) != (value); .error #name; .endif;
        SHARED_LAYOUT_ENTRIES(SHARED_LAYOUT_CHECK)

// Layout relations that the register-level routines rely on.
        .if     GR_CLAIM_PAIR + 4 != GR_LIVE_CHILDREN
        .error  "the claim pair is not {state word, live-child count}"
        .endif
        .if     AR_SLOT_OFFSET(SIZE_CLASS_MIN) != TLS_SLOT_OFFSET(TLS_INDEX_AR_FIRST)
        .error  "the free-list slots do not start at the first class"
        .endif
        .if     (1 << WORKER_RECORD_SHIFT) != WORKER_RECORD_SIZE
        .error  "WORKER_RECORD_SHIFT does not match WORKER_RECORD_SIZE"
        .endif
