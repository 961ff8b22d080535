// The HGSet4 blocks and enumerator shared by the set routines (.S) and their tree work (C++).
#pragma once

#define SET_BLOCK_BYTES 28     /* seven words; with the chunk header one 32-byte block */
#define SET_LOCK_BIT 2         /* in the root's chunk header */
#define SET_FREE_BIT 1         /* the pools' mark of a free block */
#define SET_FIELD_SHIFT 2      /* f = (header >> 2) & 7 */
#define SET_FIELD_MASK 0x1C
#define SET_POOL_LOW_BITS 4    /* every pool record lies 4 past a 32-byte boundary */
#define SET_POOL_ALIGN_MASK 0x1F
#define SET_EMPTY_FIELD 1      /* f of an empty root (word 0 = 0) and of interior blocks */

// Enumerator: a 256-byte block of the thread's free list of that class.
#define SET_ENUM_CLASS 8
#define SET_ENUM_DEPTH 61      /* word: depth of the current leaf in the path (words 0 to 60) */
#define SET_ENUM_POSITION 62   /* word: position of the last value returned, -1 before the first */

#ifndef __ASSEMBLER__
static_assert(SET_BLOCK_BYTES + 4 == 32);
static_assert((SET_FIELD_MASK >> SET_FIELD_SHIFT) == 7);
static_assert((SET_POOL_LOW_BITS >> SET_FIELD_SHIFT) == SET_EMPTY_FIELD);
static_assert(4 * (SET_ENUM_POSITION + 2) == 1 << SET_ENUM_CLASS);
#endif
