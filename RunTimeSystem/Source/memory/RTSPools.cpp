// Pools and chunks: sub-pools under the general pool, their superblocks, plain, tagged and
// exact chunks, and the release of a pool with its superblocks.
#include <cstdio>
#include <cstring>
#include "memory/RTSMemoryInternal.h"

extern "C" {
// Both start at zero. With the first set, chunk calls and pool releases record their call sites;
// with the second set, RTSC_ReleasePool prints the pool's figures before it gives the memory back.
int32_t gMemoryTracking = 0, gPeriodicPoolDump = 0;
}

using namespace rtsmem;

namespace {

// The pool operations run on the native stack below the register-level routines: the grain
// stack pointer they saved holds the grain's frame pointer, and the call site lies above it.
constexpr uint32_t kCallerScanOffset = 4;

inline RTSC_CODE uint32_t Tagged(const PoolRecord *pool) { return reinterpret_cast<uint32_t>(pool); }
inline RTSC_CODE PoolRecord *Pool(uint32_t word) { return reinterpret_cast<PoolRecord *>(word & ~1u); }
// The word before a pool record is its chunk header, which names the pool that supplied the chunk.
// The general pool is not such a chunk, so this holds for sub-pools only.
inline RTSC_CODE PoolRecord *ParentOf(const PoolRecord *pool) {
  return Pool(reinterpret_cast<const uint32_t *>(pool)[-1]);
}
// Smallest k with 2^k above bytes. The 64-bit argument keeps sizes near 4 GB from wrapping to a
// small class.
inline RTSC_CODE uint32_t ClassOf(uint64_t bytes) { return Bits(bytes); }

struct PoolLock {
  PoolRecord *p;
  explicit PoolLock(PoolRecord *pool) : p(pool) { RTSC_PoolLock(p); }
  ~PoolLock() { RTSC_PoolUnlock(p); }
  PoolLock(const PoolLock &) = delete;
  PoolLock &operator=(const PoolLock &) = delete;
};

[[noreturn]] RTSC_CODE void ApplicationError(const wchar_t *text) {
  RTSC_C_Disaster(text);
}

// The caller holds the lock of pool; the parent's lock is taken inside it. This
// child-before-parent order must be kept, or two workers can wait for each other. The record
// itself is a smallest-class chunk of the parent, so it takes no space from the pool it describes.
RTSC_CODE void RecordSuperBlock(PoolRecord *pool, uint32_t start, uint32_t k) {
  PoolRecord *parent = ParentOf(pool);
  uint32_t chunk;
  {
    PoolLock lock(parent);
    chunk = RTSC_PoolGet(parent, CHUNK_MIN_CLASS) + CHUNK_HEADER_SIZE;
  }
  auto *r = reinterpret_cast<SuperBlockRecord *>(chunk);
  r->start = start;
  r->sizeClass = k;
  r->prev = 0;
  r->next = pool->superblocks;
  pool->reserved += 1u << k;
  if (r->next != 0) reinterpret_cast<SuperBlockRecord *>(r->next)->prev = chunk;
  pool->superblocks = chunk;
}

// The record goes back to the parent last, because its links and class are needed until then.
RTSC_CODE void RemoveSuperBlock(PoolRecord *pool, SuperBlockRecord *r) {
  PoolRecord *parent = ParentOf(pool);
  pool->reserved -= 1u << r->sizeClass;
  if (pool->superblocks == reinterpret_cast<uint32_t>(r)) {
    pool->superblocks = r->next;
    if (r->next != 0) reinterpret_cast<SuperBlockRecord *>(r->next)->prev = 0;
  } else {
    reinterpret_cast<SuperBlockRecord *>(r->prev)->next = r->next;
    if (r->next != 0) reinterpret_cast<SuperBlockRecord *>(r->next)->prev = r->prev;
  }
  PoolLock lock(parent);
  RTSC_PoolPutFree(parent, reinterpret_cast<uint32_t>(r) - CHUNK_HEADER_SIZE, CHUNK_MIN_CLASS);
}

// Takes the console and does not give it back: callers go straight on to ApplicationError, which
// does not return. size is null where the caller knows none.
RTSC_CODE void MemoryBlockReport(uint32_t header, const uint32_t *size) {
  RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
  if (size != nullptr)
    RTSC_printf("RTS: Memory block at %x of size %u", header, *size);
  else
    RTSC_printf("RTS: Memory block at %x", header);
}

}  // namespace

extern "C" {

// The block must hold size plus a 4-byte header: 12 bytes give 15 and class 4 (16 bytes), 13 bytes
// give 16 and class 5.
RTSC_CODE uint32_t RTSC_PlainChunkClass(uint32_t size) {
  uint32_t k = ClassOf(uint64_t(size) + 3);
  return k < CHUNK_MIN_CLASS ? CHUNK_MIN_CLASS : k;
}
// As above with a 16-byte header: 16 bytes give 31 and class 5, 17 bytes give 32 and class 6.
RTSC_CODE uint32_t RTSC_TaggedChunkClass(uint32_t size) {
  uint32_t k = ClassOf(uint64_t(size) + 15);
  return k < CHUNK_MIN_CLASS ? CHUNK_MIN_CLASS : k;
}
// No header is added, so 4096 bytes fit class 12 and 4097 need class 13. Zero is handled apart
// because subtracting 1 would wrap.
RTSC_CODE uint32_t RTSC_ExactBlockClass(uint32_t size) {
  uint32_t k = size == 0 ? 0 : ClassOf(uint64_t(size) - 1);
  return k < CHUNK_MIN_CLASS ? CHUNK_MIN_CLASS : k;
}

// Buddy allocation by recursion: without a block of class k, one of class k + 1 is fetched, its
// upper half is listed and its lower half returned. With only a class 14 block free, a request for
// class 12 lists the halves at +8192 (class 13) and +4096 (class 12).
RTSC_CODE uint32_t RTSC_SubPoolGet(PoolRecord *pool, uint32_t k) {
  if (k > SIZE_CLASS_MAX) return allocate_aligned_virtual_storage(k);
  if (uint32_t b = RTSC_PoolPopOrZero(pool, k)) return b;
  // Two shifts drop bits 0 to k; a single shift by k + 1 would be undefined for k = 31.
  bool noLarger = (pool->hasFreeBlocks >> k >> 1) == 0;
  if (k >= SUPERBLOCK_MIN_CLASS && noLarger) {
    PoolRecord *parent = ParentOf(pool);
    uint32_t block;
    {
      PoolLock lock(parent);
      block = RTSC_PoolGet(parent, k);
    }
    // The parent's lock is released by now, as RecordSuperBlock takes it itself. The header is
    // then rewritten to name this pool, which is where RTSC_PoolFree looks for the owner.
    RecordSuperBlock(pool, block, k);
    *Word(block) = Tagged(pool);
    return block;
  }
  uint32_t block = RTSC_SubPoolGet(pool, k + 1);
  RTSC_PoolAddSplitHalf(pool, block + (1u << k), k);
  return block;
}

// head is the former content of list k. After a failed merge, a block that is a whole superblock
// returns to the parent; other blocks are pushed on the list.
RTSC_CODE void RTSC_SubPoolPut(PoolRecord *pool, uint32_t block, uint32_t k, uint32_t head) {
  if (RTSC_PoolTryMerge(pool, block, k, head)) return;
  if (k >= SUPERBLOCK_MIN_CLASS) {
    for (uint32_t s = pool->superblocks; s != 0;) {
      auto *r = reinterpret_cast<SuperBlockRecord *>(s);
      if (r->start == block) {
        // The block is only the lower part of a larger superblock, such as class 18 at the start
        // of class 20, and stays in this pool.
        if (r->sizeClass != k) break;
        PoolRecord *parent = ParentOf(pool);
        // The block does not join the list, so the list gets its old head back.
        pool->lists[k].first = head;
        *Word(block) = Tagged(parent);
        RemoveSuperBlock(pool, r);
        pool->allocated -= 1u << k;
        PoolLock lock(parent);
        RTSC_PoolPutFree(parent, block, k);
        return;
      }
      s = r->next;
    }
  }
  RTSC_PoolPush(pool, block, k, head);
}

RTSC_CODE uint32_t RTSC_PoolNew(uint32_t size, PoolRecord *pool) {
  uint32_t k = RTSC_PlainChunkClass(size);
  // The class can exceed 31 for huge sizes; the mask keeps the shift defined. Recording comes
  // before the lock, so a wait for the table or console does not hold up the pool.
  if (gMemoryTracking) RTSC_RecordNewCaller(1u << (k & 31), kCallerScanOffset);
  PoolLock lock(pool);
  return RTSC_PoolGet(pool, k) + CHUNK_HEADER_SIZE;
}

RTSC_CODE uint32_t RTSC_PoolNew16(uint32_t size, uint32_t finaliser, PoolRecord *pool) {
  uint32_t k = RTSC_TaggedChunkClass(size);
  if (gMemoryTracking) RTSC_RecordNewCaller(1u << (k & 31), kCallerScanOffset);
  PoolLock lock(pool);
  uint32_t block = RTSC_PoolGet(pool, k);
  uint32_t *w = Word(block);
  // The pool's ringNext and ringPrev act as the ring's anchor. Links point at a next/previous word
  // pair, not at the start of a block, so anchor and chunks are handled alike when unlinking.
  uint32_t ring = reinterpret_cast<uint32_t>(&pool->ringNext);
  uint32_t link = block + TAGGED_RING_NEXT;
  w[3] = finaliser;
  w[1] = pool->ringNext;
  w[2] = ring;
  if (pool->ringNext == ring)
    pool->ringPrev = link;
  else
    Word(pool->ringNext)[1] = link;
  pool->ringNext = link;
  return block + TAGGED_HEADER_SIZE;
}

RTSC_CODE uint32_t RTSC_PoolNewExact(uint32_t size, PoolRecord *pool) {
  uint32_t k = RTSC_ExactBlockClass(size);
  if (gMemoryTracking) RTSC_RecordNewCaller(1u << (k & 31), kCallerScanOffset);
  uint32_t block;
  {
    PoolLock lock(pool);
    block = RTSC_PoolGet(pool, k);
  }
  uint32_t *w = Word(block);
  // The whole block belongs to the caller, so the header is overwritten and RTSC_PoolFreeExact
  // must be told the pool.
  w[0] = 0;
  for (uint32_t i = 1; i < size / 4; i++) w[i] = 0;
  // Must follow the clearing, which would erase these numbers. Each CHUNK_ALIGN step after the
  // first gets its ordinal, starting at 2, across the whole block and not just size bytes.
  for (uint32_t i = 1; i < (1u << k) / CHUNK_ALIGN; i++) w[i * (CHUNK_ALIGN / 4)] = i + 1;
  return block;
}

// A busy block does not record its class, so size must yield the same class as at allocation.
RTSC_CODE void RTSC_PoolFree(uint32_t chunk, uint32_t size) {
  uint32_t block = chunk - CHUNK_HEADER_SIZE;
  uint32_t header = *Word(block);
  if (header & CHUNK_FREE_BIT) {
    MemoryBlockReport(block, &size);
    ApplicationError(L"Application Error: Attempt to free non-busy storage\n");
  }
  PoolRecord *pool = Pool(header);
  uint32_t k = RTSC_PlainChunkClass(size);
  if (gMemoryTracking) RTSC_RecordFreeCaller(1u << (k & 31));
  PoolLock lock(pool);
  RTSC_PoolPutFree(pool, block, k);
}

RTSC_CODE void RTSC_PoolFree16(uint32_t chunk, uint32_t size) {
  uint32_t block = chunk - TAGGED_HEADER_SIZE;
  uint32_t *w = Word(block);
  if (w[0] & CHUNK_FREE_BIT) {
    MemoryBlockReport(block, &size);
    ApplicationError(L"Application Error: Attempt to free non-busy storage\n");
  }
  PoolRecord *pool = Pool(w[0]);
  uint32_t k = RTSC_TaggedChunkClass(size);
  if (gMemoryTracking) RTSC_RecordFreeCaller(1u << (k & 31));
  PoolLock lock(pool);
  // Unlink before the block is freed: a free block uses these words for its own data, as the
  // initial block in RTSC_NewPool shows.
  uint32_t next = w[1], prev = w[2];
  Word(prev)[0] = next;
  Word(next)[1] = prev;
  RTSC_PoolPutFree(pool, block, k);
}

RTSC_CODE void RTSC_PoolFreeExact(uint32_t block, uint32_t size, PoolRecord *pool) {
  uint32_t k = RTSC_ExactBlockClass(size);
  if (gMemoryTracking) RTSC_RecordFreeCaller(1u << (k & 31));
  PoolLock lock(pool);
  RTSC_PoolPutFree(pool, block, k);
}

RTSC_CODE PoolRecord *RTSC_NewPool(uint32_t size, PoolRecord *parent) {
  uint32_t k0 = RTSC_PlainChunkClass(size);
  PoolLock lock(parent);
  uint32_t chunk = RTSC_PoolGet(parent, POOL_RECORD_CLASS);
  auto *pool = reinterpret_cast<PoolRecord *>(chunk + CHUNK_HEADER_SIZE);
  pool->lock = -1;
  pool->depth = parent->depth + 1;
  pool->hasFreeBlocks = 0;
  pool->reserved = 0;
  // An empty ring points at itself, which is what RTSC_PoolNew16 tests for.
  pool->ringNext = pool->ringPrev = reinterpret_cast<uint32_t>(&pool->ringNext);
  pool->allocated = 0;
  pool->superblocks = 0;
  for (auto &l : pool->lists) l = PoolList{0, 0};
  if (k0 >= SUPERBLOCK_MIN_CLASS) {
    RTSC_ConsoleLockStream();
    RTSC_printf("RTS: Initializing Pool Block %x %u\n", reinterpret_cast<uint32_t>(pool), k0);
    RTSC_ConsoleUnlockStream();
    // RecordSuperBlock is not used here, since it would take the parent's lock that is already
    // held. A size of 1,000,000 gives class 20, so reserved becomes 1,048,576 while allocated
    // stays 0. Smaller pools start empty and get a superblock on demand.
    uint32_t recordChunk = RTSC_PoolGet(parent, CHUNK_MIN_CLASS) + CHUNK_HEADER_SIZE;
    uint32_t block = RTSC_PoolGet(parent, k0);
    auto *r = reinterpret_cast<SuperBlockRecord *>(recordChunk);
    r->next = r->prev = 0;
    r->sizeClass = k0;
    r->start = block;
    pool->superblocks = recordChunk;
    // Held like every later superblock, so that its return balances.
    pool->reserved = 1u << k0;
    uint32_t *w = Word(block);
    w[0] = Tagged(pool) | CHUNK_FREE_BIT;
    w[1] = k0;
    w[2] = 0;
    w[3] = 0;
    pool->lists[k0] = PoolList{block, 1};
    pool->hasFreeBlocks = 1u << k0;
  }
  // Set after the other fields, because LivePool checks self without the lock and would otherwise
  // accept a half-built pool.
  pool->self = reinterpret_cast<uint32_t>(pool);
  pool->lock = 0;
  // Atomic because pools under different parents are counted under different locks.
  __atomic_add_fetch(&gPoolCount, 1, __ATOMIC_SEQ_CST);
  return pool;
}

RTSC_CODE void RTSC_ReleasePool(PoolRecord *pool) {
  uint32_t header = reinterpret_cast<uint32_t *>(pool)[-1];
  uint32_t headerAddress = reinterpret_cast<uint32_t>(pool) - CHUNK_HEADER_SIZE;
  if (pool == &gGeneralPool) {
    RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
    ApplicationError(L"Application Error: Attempt to release general pool\n");
  }
  if (header & CHUNK_FREE_BIT) {
    MemoryBlockReport(headerAddress, nullptr);
    ApplicationError(L"Application Error: Attempt to releasepool on non-busy storage\n");
  }
  // Also catches a second release, as long as the record still carries POOL_RELEASED_MARK. It must
  // precede the locking, which would wait for ever on a released pool.
  if (pool->self != reinterpret_cast<uint32_t>(pool)) {
    MemoryBlockReport(headerAddress, nullptr);
    ApplicationError(L"Application Error: Attempt to releasepool on a non-pool\n");
  }
  PoolRecord *parent = Pool(header);
  if (gPeriodicPoolDump) {
    PoolStatistics figures;
    RTSC_ReadPoolStatistics(pool, &figures);
    RTSC_ConsoleLockStream();
    RTSC_printf("###ReleasePool with parent %x\n", reinterpret_cast<uint32_t>(parent));
    RTSC_PrintPoolStatisticsRead(&figures);
    for (uint32_t w = 0; w < 2 && w < gWorkerCount; w++) RTSC_PrintThreadARQueueLengths(w);
    RTSC_PrintSharedARQueueLengths();
    RTSC_ConsoleUnlockStream();
  }
  // Taken without the PoolLock guard, whose destructor would write to a record already returned to
  // the parent.
  RTSC_PoolLock(pool);
  pool->self = POOL_RELEASED_MARK;
  if (gMemoryTracking) {
    // Superblock bytes less free bytes: one class 20 superblock with free blocks of classes 19 and
    // 18 leaves 262,144 in use.
    uint32_t inUse = 0;
    for (uint32_t s = pool->superblocks; s != 0; s = reinterpret_cast<SuperBlockRecord *>(s)->next)
      inUse += 1u << reinterpret_cast<SuperBlockRecord *>(s)->sizeClass;
    for (uint32_t k = 0; k < 32; k++) inUse -= pool->lists[k].count << k;
    RTSC_RecordFreeCaller(inUse);
  }
  {
    PoolLock lock(parent);
    // Superblocks go back whole, whatever chunks they still hold. The ring of tagged chunks is not
    // walked, so no finaliser runs here.
    for (uint32_t s = pool->superblocks; s != 0;) {
      auto *r = reinterpret_cast<SuperBlockRecord *>(s);
      // Read before the record is freed, which may overwrite it.
      uint32_t next = r->next;
      uint32_t *w = Word(r->start);
      w[0] = Tagged(parent);
      RTSC_PoolPutFree(parent, r->start, r->sizeClass);
      RTSC_PoolPutFree(parent, s - CHUNK_HEADER_SIZE, CHUNK_MIN_CLASS);
      s = next;
    }
    // From here on the record belongs to the parent, so nothing below may use pool.
    RTSC_PoolPutFree(parent, headerAddress, POOL_RECORD_CLASS);
  }
  __atomic_sub_fetch(&gPoolCount, 1, __ATOMIC_SEQ_CST);
}

}  // extern "C"
