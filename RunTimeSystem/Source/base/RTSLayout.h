// Layouts shared by the register-level routines (.S) and the ordinary functions (C++).
// Each value is written here once; the assembly includes this file through the preprocessor,
// and the C++ side checks its structures against it with static_assert.
#pragma once

// Thread-local slots used by fixed number; reached at fs:[TLS_SLOT_OFFSET(k)].
#define TLS_SLOT_BASE 0xE10
#define TLS_SLOT_OFFSET(k) (TLS_SLOT_BASE + 4 * (k))
#define TLS_INDEX_FIRST 30            /* free list of 2^3-byte blocks */
#define TLS_INDEX_AR_FIRST 30         /* free list of class k is slot 27 + k, k = 3..30 */
#define TLS_INDEX_AR_LAST 57
#define TLS_INDEX_EXCEPTION_BUFFER 58
#define TLS_INDEX_THREADID 59
#define TLS_INDEX_THREADID_SCALED 60
#define TLS_INDEX_TOS 61
#define TLS_INDEX_GCB 62
#define TLS_INDEX_LOCAL_READYQ 63
#define TLS_INDEX_LAST 63

// Thread environment block words.
#define TEB_EXCEPTION_LIST 0x00           /* head of the structured exception handler chain */
#define TEB_STACK_BASE 0x04
#define TEB_STACK_LIMIT 0x08
#define TEB_ARBITRARY_USER_POINTER 0x14   /* the worker's native stack pointer */
#define TEB_SELF 0x18                     /* the block's own address */

// Size classes: blocks of 2^k bytes, k = 3..30.
#define SIZE_CLASS_MIN 3
#define SIZE_CLASS_MAX 30

#define MAX_WORKERS 32

#ifndef __ASSEMBLER__
static_assert(TLS_INDEX_AR_FIRST + (SIZE_CLASS_MAX - SIZE_CLASS_MIN) == TLS_INDEX_AR_LAST);
static_assert(TLS_SLOT_OFFSET(TLS_INDEX_AR_FIRST) == 0xE7C + 4 * SIZE_CLASS_MIN);
#endif

// ---- Foreign functions: thread number of the helper threads of blocking calls ----
// Helper threads are no workers; their TLS_INDEX_THREADID says so (the clock tick has -3),
// so the console lock never takes one for worker 0.
#define THREADID_FOREIGN_HELPER (-4)

// ---- Start-up.
#define TLS_SLOT_SHIFT 2                   /* log2 of the bytes of one thread-local slot */

#ifndef __ASSEMBLER__
static_assert(TLS_SLOT_OFFSET(1) - TLS_SLOT_OFFSET(0) == 1 << TLS_SLOT_SHIFT);
#endif

// ---- Semaphores: SemaphoreRecord (16 bytes, placed by compiled code) and the tracking record
// of option -Ds (a 32-byte block), read by the semaphore routines and the dumps.
#define SEMAPHORE_RECORD_SIZE 16
#define SEM_LOCK 0x00              /* -1 free, 0 held */
#define SEM_AVAILABLE 0x04         /* available count (unsigned) */
#define SEM_FIRST 0x08             /* first queued WaitNode, the record itself when empty */
#define SEM_LAST 0x0c              /* last queued WaitNode, the record itself when empty */
#define SEM_LOCK_FREE (-1)
#define SEM_LOCK_HELD 0
#define SEMTRACK_NEXT 0x00         /* next tracking record, SEMTRACK_END at the end */
#define SEMTRACK_SEMAPHORE 0x04
#define SEMTRACK_INITIALIZED 0x08  /* return address of the initialising call */
#define SEMTRACK_LAST_UNLOCK 0x0c  /* return address of the last unlock or reset */
#define SEMTRACK_LAST_LOCK 0x10    /* return address of the last lock */
#define SEMTRACK_END (-1)          /* also the empty list; the list head is held at 0 */
