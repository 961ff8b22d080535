// Memory layouts shared by the register-level routines (.S) and the ordinary functions (C++):
// pool records, chunk headers, free blocks, the shared free-list lines and the size classes.
#pragma once
#include "RTSLayout.h"
#include "RTSRecords.h"

// Thread free list of class k: thread-local slot 27 + k.
#define AR_SLOT(k) (27 + (k))
#define AR_SLOT_OFFSET(k) TLS_SLOT_OFFSET(AR_SLOT(k))
#define SIZE_CLASS_COUNT (SIZE_CLASS_MAX - SIZE_CLASS_MIN + 1)

// Shared free lists: one 64-byte line per class, class 3 first; the head word is its own lock.
#define SHARED_QUEUE_STRIDE 64
#define SHARED_QUEUE_OFFSET(k) (((k) - SIZE_CLASS_MIN) * SHARED_QUEUE_STRIDE)
#define SHARED_QUEUE_HELD 0xFFFFFFFF

// Classes served through the bridge to the standard heap.
#define BRIDGE_CLASS_MIN 20
#define BRIDGE_CLASS_MAX 29

// Activation records and grain stack blocks.
#define AR_BOTTOM_MARK 0xA6FC
#define AR_WORD1 4
#define STACK_BLOCK_CLASS_WORD 20

// Bits of the grain's abort word (GR_ABORT_WORD) that the memory routines use.
#define ABORT_PENDING 4
// An abort or a child's exception waiting to be delivered (tested together at every safe point).
#define ABORT_EVENT_PENDING 0x14
#define DELAY_ABORT_UNIT 0x100

// PoolRecord.
#define POOL_SELF 0
#define POOL_LOCK 4
#define POOL_DEPTH 8
#define POOL_SUPERBLOCKS 12
#define POOL_RING_NEXT 16
#define POOL_RING_PREV 20
#define POOL_RESERVED 24
#define POOL_ALLOCATED 28
#define POOL_HAS_FREE 32
#define POOL_LISTS 36
#define POOL_LIST_HEAD(k) (POOL_LISTS + 8 * (k))
#define POOL_LIST_COUNT(k) (POOL_LISTS + 8 * (k) + 4)
#define POOL_RECORD_SIZE (POOL_LISTS + 8 * 32)
#define POOL_RELEASED_MARK 0xA55AB29C
#define POOL_RECORD_CLASS 9          /* a sub-pool's record sits 4 bytes into a 512-byte chunk */

// Chunk headers.
#define CHUNK_HEADER_SIZE 4
#define TAGGED_HEADER_SIZE 16
#define TAGGED_RING_NEXT 4           /* offsets from the block start */
#define TAGGED_RING_PREV 8
#define TAGGED_FINALISER 12
#define CHUNK_FREE_BIT 1
#define CHUNK_MIN_CLASS 5
#define CHUNK_ALIGN 32

// Free block in a pool list.
#define FREE_BLOCK_POOL 0
#define FREE_BLOCK_CLASS 4
#define FREE_BLOCK_NEXT 8
#define FREE_BLOCK_PREV 12

// SuperBlockRecord, in the data of a 32-byte plain chunk of the parent.
#define SUPERBLOCK_NEXT 0
#define SUPERBLOCK_PREV 4
#define SUPERBLOCK_CLASS 8
#define SUPERBLOCK_START 12
#define SUPERBLOCK_MIN_CLASS 13

// Page bitmaps: one bit per 64 KB page.
#define VM_PAGE_SHIFT 16
#define VM_BITMAP_BYTES 8192

// Reference values with a meaning of their own.
#define REF_UNINITIALISED 9
#define REF_LOW_LIMIT 0x1FFFF
#define REF_HIGH_LIMIT 0xFFFE0000
#define REF_DESTROYED 0xFFFEFEFE

// Longest back-off round of the register-level routines, in pause instructions.
#define SPIN_PAUSE_CAP 511


// Activity code while the general pool asks the system for memory.
#define ACTIVITY_VMALLOC 2007

#ifndef __ASSEMBLER__
#include <cstdint>
static_assert(SHARED_QUEUE_OFFSET(SIZE_CLASS_MAX) == 27 * 64);
static_assert(AR_SLOT_OFFSET(SIZE_CLASS_MIN) == TLS_SLOT_OFFSET(TLS_INDEX_AR_FIRST));
static_assert(AR_SLOT_OFFSET(SIZE_CLASS_MAX) == TLS_SLOT_OFFSET(TLS_INDEX_AR_LAST));
#endif
