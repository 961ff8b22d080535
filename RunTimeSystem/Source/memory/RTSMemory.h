// The memory manager's ordinary functions and data: free lists and their bridge to the standard
// heap, the general pool on virtual memory, pools and chunks.
#pragma once
#include <cstddef>
#include <cstdint>
#include "RTSMemoryLayout.h"

extern "C" {

struct PoolList {
  uint32_t first;
  uint32_t count;
};

struct PoolRecord {
  volatile uint32_t self;
  volatile int32_t lock;
  uint32_t depth;
  uint32_t superblocks;
  uint32_t ringNext;
  uint32_t ringPrev;
  uint32_t reserved;
  uint32_t allocated;
  uint32_t hasFreeBlocks;
  PoolList lists[32];
};
static_assert(offsetof(PoolRecord, lock) == POOL_LOCK);
static_assert(offsetof(PoolRecord, depth) == POOL_DEPTH);
static_assert(offsetof(PoolRecord, superblocks) == POOL_SUPERBLOCKS);
static_assert(offsetof(PoolRecord, ringNext) == POOL_RING_NEXT);
static_assert(offsetof(PoolRecord, ringPrev) == POOL_RING_PREV);
static_assert(offsetof(PoolRecord, reserved) == POOL_RESERVED);
static_assert(offsetof(PoolRecord, allocated) == POOL_ALLOCATED);
static_assert(offsetof(PoolRecord, hasFreeBlocks) == POOL_HAS_FREE);
static_assert(offsetof(PoolRecord, lists) == POOL_LISTS);
static_assert(sizeof(PoolRecord) == POOL_RECORD_SIZE);
static_assert(sizeof(PoolRecord) + CHUNK_HEADER_SIZE <= (1u << POOL_RECORD_CLASS));

struct SuperBlockRecord {
  uint32_t next;
  uint32_t prev;
  uint32_t sizeClass;
  uint32_t start;
};
static_assert(offsetof(SuperBlockRecord, prev) == SUPERBLOCK_PREV);
static_assert(offsetof(SuperBlockRecord, sizeClass) == SUPERBLOCK_CLASS);
static_assert(offsetof(SuperBlockRecord, start) == SUPERBLOCK_START);

// Free lists (register-level data).
extern volatile uint32_t gSharedARQueue[SIZE_CLASS_COUNT * SHARED_QUEUE_STRIDE / 4];
extern SpinLockStatistics gARAllocSharedQStatistics, gTLAllocSharedQStatistics, gPoolStatistics;
extern void *AllocateBuddyTable[31];


void *RTSC_AllocateActivationRecord(uint32_t k);
void RTSC_ShareBlockPieces(uintptr_t start, uintptr_t length);
void RTSC_PushSharedARQueue(uintptr_t block, uint32_t k);

// General pool.
// The spin-lock statistics of the shared free lists and of the pools.
extern SpinLockStatistics gARAllocSharedQStatistics, gTLAllocSharedQStatistics, gPoolStatistics;
// Register-level entries whose addresses the code categories use.
extern const uint8_t RTSBuddyAllocatorStart[], RTSBuddyAllocatorEnd[];
extern const uint8_t RTSARBuddyAllocatorStart[], RTSARBuddyAllocatorEnd[];
void RTSNewPool(void), RTSChunkNew(void), RTSChunkFree(void), RTSChunkFreeTagged(void);
void RTSChunkFreeDebug(void), RTSChunkFreeTaggedDebug(void), RTSReleasePoolDebug(void);
// The trim of one worker's free lists with the C calling convention (the worker in the argument).
uint32_t RTSC_TrimThreadARQueues(uint32_t worker);
extern PoolRecord gGeneralPool;
extern uint32_t *gGeneralPoolPages, *gDynamicDataPages;
extern volatile int32_t gVMBitMapLock;
extern volatile uint32_t gLeftOverList;
extern volatile int32_t gPoolCount;
extern const uint32_t PoolCoalesceThreshold[32];

void RTSC_InitGeneralPool(void);
uint32_t RTSC_PoolGet(PoolRecord *pool, uint32_t k);
void RTSC_PoolPutFree(PoolRecord *pool, uint32_t block, uint32_t k);
uint32_t RTSC_GeneralPoolGet(uint32_t k);
void RTSC_GeneralPoolPut(uint32_t block, uint32_t k, uint32_t head);
uint32_t allocate_aligned_virtual_storage(uint32_t k);
void *RTSC_VirtualAlloc(uint32_t k);
void *RTSC_VirtualAllocLargePages(void);
void AddLeftOverMemory(uint32_t address, uint32_t size);
void RTSC_RecycleLeftOverMemory(void);
void RTSC_CutLeftOverPiece(uint32_t address, uint32_t length);
void RTSC_MarkDynamicDataPages(uint32_t address, uint32_t k);
void RTSC_MarkGeneralPoolPages(uint32_t address, uint32_t k);
uint32_t RTSC_CountVirtualPages(void);
int RTSC_IsGeneralPoolRange(uint32_t address, uint32_t k);
int RTSC_IsDynamicDataPage(uint32_t address);
void RTSC_PoolLock(PoolRecord *pool);
void RTSC_PoolUnlock(PoolRecord *pool);

// Pools and chunks.
uint32_t RTSC_PoolNew(uint32_t size, PoolRecord *pool);
uint32_t RTSC_PoolNew16(uint32_t size, uint32_t finaliser, PoolRecord *pool);
uint32_t RTSC_PoolNewExact(uint32_t size, PoolRecord *pool);
void RTSC_PoolFree(uint32_t chunk, uint32_t size);
void RTSC_PoolFree16(uint32_t chunk, uint32_t size);
void RTSC_PoolFreeExact(uint32_t block, uint32_t size, PoolRecord *pool);
PoolRecord *RTSC_NewPool(uint32_t size, PoolRecord *parent);
void RTSC_ReleasePool(PoolRecord *pool);
uint32_t RTSC_SubPoolGet(PoolRecord *pool, uint32_t k);
void RTSC_SubPoolPut(PoolRecord *pool, uint32_t block, uint32_t k, uint32_t head);

// Classes of the three chunk kinds; above SIZE_CLASS_MAX for sizes that no block can hold.
uint32_t RTSC_PlainChunkClass(uint32_t size);
uint32_t RTSC_TaggedChunkClass(uint32_t size);
uint32_t RTSC_ExactBlockClass(uint32_t size);

// Memory figures and dumps.  Lists of other workers are read while they run: the figures are
// snapshots.
uint32_t RTSC_ARQueueBytes(int32_t worker);          // worker -1: the shared lists
uint32_t RTSC_SharedARQueueLength(uint32_t k);       // 0 outside the list classes
uint32_t RTSC_SharedARQueueBytes(void);
void RTSC_MemoryInPool(PoolRecord *pool, uint32_t *result);   // Reserved, free, Allocated
void RTSC_PrintThreadARQueueLengths(uint32_t worker);
void RTSC_PrintSharedARQueueLengths(void);
void RTSC_PrintPoolStatistics(PoolRecord *pool);
// The same in two steps, for a caller that prints under the console lock: a worker may hold a
// pool's lock while it waits for the console, so the figures are read before the console is
// taken.
struct PoolStatistics {
  PoolRecord *pool;
  uint32_t allocated, reserved, superblocks;
  uint32_t counts[31];
};
void RTSC_ReadPoolStatistics(PoolRecord *pool, PoolStatistics *out);
void RTSC_PrintPoolStatisticsRead(const PoolStatistics *figures);
// Foreign functions.
void RTSMemoryInPool(uint32_t pool, uint32_t *result);
void RTSFF_MemoryInternal(uint32_t *result);
// The reference-error stop of a foreign function handed a pool that is not live: continues at
// the foreign call's return point as if the compiled code had stopped there.
[[noreturn]] void RTSFFNondynamicReference(void);
// Switches of the options: -Dm memory tracking, the periodic pool dump, -L large pages.
extern int32_t gMemoryTracking, gPeriodicPoolDump, gLargePages;
// The memory-tracking reports of the allocating and freeing call sites.
void RTSC_PrintNewCallers(void);
void RTSC_PrintFreeCallers(void);
}
