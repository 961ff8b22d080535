// Bits of the flags word of a critical-region entry {start, end, flags, clone}, and the flag
// words that the run-time system's own regions carry.  Usable from C++ and from .S files.
#pragma once

#define REGION_HANDLER_CODE 0x1          /* exception-handling code (state dump) */
#define REGION_FRAME_UNTRUSTED 0x2       /* the frame pointer cannot be trusted here */
#define REGION_NO_SLICE 0x4              /* time slicer: no preemption, no canary check */
#define REGION_SAMPLE_OFF_TOP 0x8        /* sampler: the caller is not the word at the stack top */
#define REGION_WHOLE_AREA 0x100          /* one of the whole-area entries */
#define REGION_SAMPLE_ROOT 0x200         /* sampler: sample at the root */
#define REGION_CARRIED_400 0x400         /* carried, not tested */
#define REGION_NO_INTERRUPT 0x800        /* never interrupted: class 2, no clone address */
#define REGION_NO_SLICE_HIGH 0x4000      /* time slicer: no preemption, no canary check */
#define REGION_CARRIED_8000 0x8000       /* carried, not tested */
#define REGION_SAMPLE_ROOT_SWITCH 0x10000  /* sampler: at the root (with REGION_NO_INTERRUPT too) */
#define REGION_SAMPLE_ROOT_SCHED 0x20000   /* sampler: at the root */
#define REGION_SAMPLE_REGION 0x80000     /* sampler: sample the region itself */
#define REGION_CARRIED_20000000 0x20000000 /* carried, not tested */
#define REGION_LONG 0x40000000           /* may be longer than the validation limit */
#define REGION_CARRIED_80000000 0x80000000 /* carried, not tested */

// Masks of the time slicer.
#define REGION_NO_PREEMPT_MASK 0x420f
#define REGION_NO_CANARY_MASK 0x4207

// The flag words of the run-time system's own regions.
#define REGION_FLAGS_SCHEDULER (REGION_SAMPLE_ROOT_SCHED | REGION_SAMPLE_ROOT | REGION_SAMPLE_OFF_TOP)
#define REGION_FLAGS_CALL_MAIN (REGION_CARRIED_80000000 | REGION_SAMPLE_ROOT | REGION_SAMPLE_OFF_TOP)
#define REGION_FLAGS_DO_NOT_ABORT (REGION_FLAGS_CALL_MAIN | REGION_WHOLE_AREA)
#define REGION_FLAGS_HANDLERS_AREA (REGION_WHOLE_AREA | REGION_SAMPLE_OFF_TOP | REGION_HANDLER_CODE)
#define REGION_FLAGS_CLONE_AREA (REGION_WHOLE_AREA | REGION_SAMPLE_OFF_TOP | REGION_NO_SLICE)
#define REGION_FLAGS_LAST_AREA (REGION_LONG | REGION_WHOLE_AREA | REGION_SAMPLE_OFF_TOP)
#define REGION_FLAGS_TRANSACTION REGION_FRAME_UNTRUSTED
#define REGION_FLAGS_ALLOCATOR REGION_NO_SLICE
#define REGION_FLAGS_FORK (REGION_SAMPLE_ROOT_SWITCH | REGION_SAMPLE_OFF_TOP | REGION_FRAME_UNTRUSTED)
#define REGION_FLAGS_FORK_LAST_TEST (REGION_NO_INTERRUPT | REGION_SAMPLE_OFF_TOP | REGION_FRAME_UNTRUSTED)
#define REGION_FLAGS_DIE_COUNT (REGION_NO_INTERRUPT | REGION_SAMPLE_OFF_TOP)
#define REGION_FLAGS_DIE_RESUME (REGION_SAMPLE_ROOT_SWITCH | REGION_SAMPLE_OFF_TOP)
#define REGION_FLAGS_STRING REGION_CARRIED_8000

#ifndef __ASSEMBLER__
static_assert(REGION_FLAGS_SCHEDULER == 0x20208);
static_assert(REGION_FLAGS_CALL_MAIN == 0x80000208);
static_assert(REGION_FLAGS_DO_NOT_ABORT == 0x80000308);
static_assert(REGION_FLAGS_HANDLERS_AREA == 0x109);
static_assert(REGION_FLAGS_CLONE_AREA == 0x10c);
static_assert(REGION_FLAGS_LAST_AREA == 0x40000108);
static_assert(REGION_FLAGS_FORK == 0x1000a && REGION_FLAGS_FORK_LAST_TEST == 0x80a);
static_assert(REGION_FLAGS_DIE_COUNT == 0x808 && REGION_FLAGS_DIE_RESUME == 0x10008);
static_assert((REGION_NO_PREEMPT_MASK & REGION_NO_CANARY_MASK) == REGION_NO_CANARY_MASK);
#endif
