// The general pool: buddy blocks on virtual memory, the page bitmaps and the left-over list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "memory/RTSMemoryInternal.h"

extern "C" {
// Hands out power-of-two blocks aligned to their own size, and takes them back. A request pops a
// free list, splits a larger block or goes to virtual memory; a freed block merges with its buddy
// or is pushed on its list. Free blocks carry their links in their own first words, while page
// bitmaps record which addresses are the pool's, so a buddy's header is read only where that is
// known. List changes need the pool's lock, and the bitmaps and the left-over list have locks of
// their own. Initialization must come before the rest.
int32_t gLargePages = 0;
}

using namespace rtsmem;

extern "C" {

uint32_t *gGeneralPoolPages;
uint32_t *gDynamicDataPages;
volatile int32_t gVMBitMapLock = -1;
volatile uint32_t gLeftOverList;
volatile int32_t gPoolCount;
SpinLockStatistics gPoolStatistics;

// Indexed by size exponent: a merge needs more free blocks in the list than this number. Blocks of
// 2^6 bytes merge only when over 64 are free, those of 2^21 and up whenever one is.
const uint32_t PoolCoalesceThreshold[32] = {
    64, 64, 64, 64, 64, 64, 64, 32, 16, 8, 4, 4, 4, 4, 4, 4,
    3,  3,  3,  3,  1,  0,  0,  0,  0, 0, 0, 0, 0, 0, 0, 0};
}

extern "C" {
[[noreturn]] RTSC_CODE void RTSC_GeneralPoolFailure(uint32_t exponent, const wchar_t *text) {
  RTSC_InternalFailureHeader();
  RTSC_printf("Failed to allocate from general pool: 2^%u\n", exponent);
  RTSC_C_Disaster(text);
}
}  // namespace rtsmem

namespace {

constexpr uint32_t kPage = 1u << VM_PAGE_SHIFT;

// The record's address doubles as the owner tag in a block's first word, so the free bit must be
// one that is clear in such addresses.
inline RTSC_CODE uint32_t Tagged(const PoolRecord *pool) { return reinterpret_cast<uint32_t>(pool); }

// Page 70 is bit 6 of word 2. Without a map the answer is no.
inline RTSC_CODE bool TestBit(const uint32_t *map, uint32_t page) {
  return map != nullptr && (map[page >> 5] >> (page & 31)) & 1;
}
inline RTSC_CODE void SetBits(uint32_t *map, uint32_t page, uint32_t count) {
  if (map == nullptr) return;
  for (uint32_t i = 0; i < count && page + i < VM_BITMAP_BYTES * 8; i++)
    map[(page + i) >> 5] |= 1u << ((page + i) & 31);
}

struct BitmapLock {
  // This lock word is -1 while free, the reverse of a pool's lock, which is 0 while free.
  BitmapLock() { AcquireWord(&gVMBitMapLock, 0, &gPoolStatistics); }
  ~BitmapLock() { __atomic_store_n(&gVMBitMapLock, -1, __ATOMIC_RELEASE); }
};

RTSC_CODE uint32_t *InitVMBitMap() {
  // Exponent 13 gives 8192 bytes, which VM_BITMAP_BYTES must not exceed.
  void *map = RTSC_VirtualAlloc(13);
  if (map == nullptr) {
    RTSC_InternalFailureHeader();
    RTSC_printf("General Pool/ VM BitMap Initialization Error\n");
    RTSC_Exit(17);
  }
  std::memset(map, 0, VM_BITMAP_BYTES);
  return static_cast<uint32_t *>(map);
}

RTSC_CODE void RegisterGeneralPoolBlock(uint32_t block, uint32_t k) {
  *Word(block) = Tagged(&gGeneralPool);
  RTSC_MarkDynamicDataPages(block, k);
  RTSC_MarkGeneralPoolPages(block, k);
  __atomic_add_fetch(&gGeneralPool.reserved, 1u << k, __ATOMIC_SEQ_CST);
}

// Common pop of list k of any pool (the list is not empty); the block is stamped busy.
RTSC_CODE uint32_t PopList(PoolRecord *pool, uint32_t k) {
  uint32_t block = pool->lists[k].first;
  uint32_t *w = Word(block);
  w[0] &= ~uint32_t(CHUNK_FREE_BIT);
  // The new head keeps its old back link in w[3]. The back link of a list's first block therefore
  // means nothing, and code must compare with the head instead.
  pool->lists[k].first = w[2];
  if (w[2] == 0) pool->hasFreeBlocks &= ~(1u << k);
  pool->lists[k].count--;
  return block;
}

// The upper half of a split joins list k (normally empty then; a refill that cut a
// large-page range into the lists may have filled it meanwhile).
RTSC_CODE void AddSplitHalf(PoolRecord *pool, uint32_t half, uint32_t k) {
  uint32_t *w = Word(half);
  uint32_t head = pool->lists[k].first;
  w[0] = Tagged(pool) | CHUNK_FREE_BIT;
  w[1] = k;
  w[2] = head;
  w[3] = 0;
  if (head != 0) Word(head)[3] = half;
  pool->lists[k].first = half;
  pool->lists[k].count++;
  pool->hasFreeBlocks |= 1u << k;
}

}  // namespace

// Shared by the sub-pools: the merge test and merge, and the push.  Returns false when the
// block was neither merged nor pushed (the sub-pool decides about superblocks itself).
extern "C" {
RTSC_CODE bool RTSC_PoolTryMerge(PoolRecord *pool, uint32_t block, uint32_t k, uint32_t head) {
  if (k >= SIZE_CLASS_MAX) return false;
  // Blocks are aligned to their size, so flipping one bit finds the other half: 0x30000 with k =
  // 16 has its buddy at 0x20000, and they merge into 0x20000 with k = 17.
  uint32_t buddy = block ^ (1u << k);
  // From page size up the buddy may be memory that is not the pool's, so the bitmap is asked
  // before its header is read.
  if (k >= VM_PAGE_SHIFT && !TestBit(gGeneralPoolPages, buddy >> VM_PAGE_SHIFT)) return false;
  if (pool->lists[k].count <= PoolCoalesceThreshold[k]) return false;
  uint32_t *b = Word(buddy);
  // The exponent must match as well: a buddy that was split can be free at this address with a
  // smaller size.
  if (b[0] != (Tagged(pool) | CHUNK_FREE_BIT) || b[1] != k) return false;
  // Take the buddy out of list k.
  if (buddy == head) {
    head = b[2];
    if (head == 0) pool->hasFreeBlocks &= ~(1u << k);
  } else {
    uint32_t prev = b[3], next = b[2];
    Word(prev)[2] = next;
    if (next != 0) Word(next)[3] = prev;
  }
  pool->lists[k].count--;
  // The buddy's bytes were subtracted when it was freed, and the final push subtracts the whole
  // merged block. With k = 12, adding 4096 and then subtracting 8192 leaves just this block's
  // 4096.
  pool->allocated += 1u << k;
  uint32_t lower = block < buddy ? block : buddy;
  Word(lower)[0] = Tagged(pool);
  // List k must be complete before the put, which may go on merging at the next size.
  pool->lists[k].first = head;
  RTSC_PoolPutFree(pool, lower, k + 1);
  return true;
}

// The owner tag, free bit and exponent must already be in the block's first two words, as
// RTSC_PoolPutFree writes them.
RTSC_CODE void RTSC_PoolPush(PoolRecord *pool, uint32_t block, uint32_t k, uint32_t head) {
  uint32_t *w = Word(block);
  w[2] = head;
  if (head != 0)
    Word(head)[3] = block;
  else
    pool->hasFreeBlocks |= 1u << k;
  pool->allocated -= 1u << k;
  pool->lists[k].count++;
  pool->lists[k].first = block;
}

// Leaves pool->allocated alone, since RTSC_PoolGet counts the block.
RTSC_CODE uint32_t RTSC_PoolPopOrZero(PoolRecord *pool, uint32_t k) {
  return pool->lists[k].first != 0 ? PopList(pool, k) : 0;
}
RTSC_CODE void RTSC_PoolAddSplitHalf(PoolRecord *pool, uint32_t half, uint32_t k) { AddSplitHalf(pool, half, k); }
}

extern "C" {

RTSC_CODE void RTSC_PoolLock(PoolRecord *pool) { AcquireWord(&pool->lock, -1, &gPoolStatistics); }
RTSC_CODE void RTSC_PoolUnlock(PoolRecord *pool) { __atomic_store_n(&pool->lock, 0, __ATOMIC_RELEASE); }

RTSC_CODE void RTSC_InitGeneralPool(void) {
  PoolRecord &g = gGeneralPool;
  g.lock = -1;
  g.depth = 0;
  g.hasFreeBlocks = 0;
  g.reserved = 0;
  g.allocated = 0;
  for (auto &l : g.lists) l = PoolList{0, 0};
  // A ring whose links point to itself is empty.
  g.ringNext = g.ringPrev = reinterpret_cast<uint32_t>(&g.ringNext);
  g.superblocks = 0;
  g.self = Tagged(&g);
  gVMBitMapLock = -1;
  gDynamicDataPages = InitVMBitMap();
  gGeneralPoolPages = InitVMBitMap();
  RTSC_PoolUnlock(&g);
}

RTSC_CODE void *RTSC_VirtualAlloc(uint32_t k) {
  int32_t w = WorkerNumber();
  bool worker = w >= 0 && w < MAX_WORKERS;
  if (worker) {
    // The count keeps interruption off for the length of the system call. Threads that are not
    // workers have no slot in these arrays and skip both steps.
    __atomic_add_fetch(&gDoNotInterruptCount[w], 1, __ATOMIC_SEQ_CST);
    gActivityCode[w] = ACTIVITY_VMALLOC;
  }
  // Shifting by 32 or more is undefined for a 32-bit size, so such a request yields null like a
  // failed one.
  void *p = k < 32 ? VirtualAlloc(nullptr, SIZE_T(1) << k, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)
                   : nullptr;
  if (worker) {
    __atomic_sub_fetch(&gDoNotInterruptCount[w], 1, __ATOMIC_SEQ_CST);
    gActivityCode[w] = -1;
  }
  return p;
}

RTSC_CODE void *RTSC_VirtualAllocLargePages(void) {
  int32_t w = WorkerNumber();
  bool worker = w >= 0 && w < MAX_WORKERS;
  if (worker) {
    __atomic_add_fetch(&gDoNotInterruptCount[w], 1, __ATOMIC_SEQ_CST);
    gActivityCode[w] = ACTIVITY_VMALLOC;
  }
  void *p = VirtualAlloc(nullptr, SIZE_T(1) << 24, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES,
                         PAGE_READWRITE);
  if (worker) {
    __atomic_sub_fetch(&gDoNotInterruptCount[w], 1, __ATOMIC_SEQ_CST);
    gActivityCode[w] = -1;
  }
  return p;
}

RTSC_CODE void RTSC_MarkDynamicDataPages(uint32_t address, uint32_t k) {
  BitmapLock lock;
  uint32_t page = address >> VM_PAGE_SHIFT;
  // The extra page covers a range that starts inside a page: one page's length of memory then
  // touches two pages.
  uint32_t count = 1 + (k >= VM_PAGE_SHIFT ? 1u << (k - VM_PAGE_SHIFT) : 0);
  SetBits(gDynamicDataPages, page, count);
}

RTSC_CODE void RTSC_MarkGeneralPoolPages(uint32_t address, uint32_t k) {
  // A piece smaller than a page does not prove the whole page to be the pool's, so it sets no bit.
  if (k < VM_PAGE_SHIFT) return;
  BitmapLock lock;
  SetBits(gGeneralPoolPages, address >> VM_PAGE_SHIFT, 1u << (k - VM_PAGE_SHIFT));
}

RTSC_CODE uint32_t RTSC_CountVirtualPages(void) {
  uint32_t n = 0;
  if (gGeneralPoolPages == nullptr) return 0;
  for (uint32_t i = 0; i < VM_BITMAP_BYTES / 4; i++) n += __builtin_popcount(gGeneralPoolPages[i]);
  return n;
}

RTSC_CODE int RTSC_IsGeneralPoolRange(uint32_t address, uint32_t k) {
  uint32_t page = address >> VM_PAGE_SHIFT;
  // A range of up to one page is judged by the page its address lies in.
  uint32_t count = k > VM_PAGE_SHIFT ? 1u << (k - VM_PAGE_SHIFT) : 1;
  for (uint32_t i = 0; i < count; i++)
    if (!TestBit(gGeneralPoolPages, page + i)) return 0;
  return 1;
}

RTSC_CODE int RTSC_IsDynamicDataPage(uint32_t address) {
  return TestBit(gDynamicDataPages, address >> VM_PAGE_SHIFT);
}

RTSC_CODE uint32_t allocate_aligned_virtual_storage(uint32_t k) {
  if (k > SIZE_CLASS_MAX) RTSC_GeneralPoolFailure(k + 1, L"\nallocate_aligned_virtual_storage1\n");
  if (k == VM_PAGE_SHIFT) {
    uint32_t block = reinterpret_cast<uint32_t>(RTSC_VirtualAlloc(VM_PAGE_SHIFT));
    if (block == 0) RTSC_GeneralPoolFailure(VM_PAGE_SHIFT, L"\nallocate_aligned_virtual_storage2\n");
    RegisterGeneralPoolBlock(block, k);
    return block;
  }
  if (gLargePages && k == 24) {
    uint32_t block = reinterpret_cast<uint32_t>(RTSC_VirtualAllocLargePages());
    if (block == 0) RTSC_GeneralPoolFailure(24, L"\nallocate_aligned_virtual_storage3\n");
    if ((block & ((1u << 24) - 1)) == 0) {
      RegisterGeneralPoolBlock(block, k);
      return block;
    }
    // Large pages come aligned to the page size only, and splits and merges need a block
    // aligned to its size: the pool takes the range as aligned pieces, and the block itself
    // comes from ordinary pages.
    RTSC_CutLeftOverPiece(block, 1u << 24);
  }
  uint32_t size = 1u << k;
  // Twice the size always contains one aligned block. For k = 20 and a range at 0xA50000, the
  // block is 0xB00000; 0xB0000 bytes below it and 0x50000 above it become left-overs.
  uint32_t range = reinterpret_cast<uint32_t>(RTSC_VirtualAlloc(k + 1));
  if (range == 0) RTSC_GeneralPoolFailure(k + 1, L"\nallocate_aligned_virtual_storage4\n");
  uint32_t block;
  if ((range & (size - 1)) == 0) {
    block = range;
    RegisterGeneralPoolBlock(block, k);
    AddLeftOverMemory(range + size, size);
  } else {
    block = (range + size - 1) & ~(size - 1);
    RegisterGeneralPoolBlock(block, k);
    AddLeftOverMemory(range, block - range);
    AddLeftOverMemory(block + size, range + 2 * size - (block + size));
  }
  return block;
}

RTSC_CODE uint32_t RTSC_GeneralPoolGet(uint32_t k) {
  PoolRecord *g = &gGeneralPool;
  if (k > SIZE_CLASS_MAX) return allocate_aligned_virtual_storage(k);
  if (g->lists[k].first != 0) return PopList(g, k);
  // Two shifts, because a single shift by k + 1 would be undefined for k = 31.
  bool noLarger = (g->hasFreeBlocks >> k >> 1) == 0;
  // With large pages on, sizes below 2^24 climb to that size instead, so that one large range is
  // fetched and split.
  if (k >= VM_PAGE_SHIFT && noLarger && !(gLargePages && k < 24))
    return allocate_aligned_virtual_storage(k);
  // Splits on the way back down. If only a block of 2^10 at 0x1000 is free, a request for 2^8 puts
  // 0x1200 in list 9 and 0x1100 in list 8, and returns 0x1000.
  uint32_t block = RTSC_GeneralPoolGet(k + 1);
  AddSplitHalf(g, block + (1u << k), k);
  return block;
}

RTSC_CODE void RTSC_GeneralPoolPut(uint32_t block, uint32_t k, uint32_t head) {
  if (!RTSC_PoolTryMerge(&gGeneralPool, block, k, head)) RTSC_PoolPush(&gGeneralPool, block, k, head);
}

RTSC_CODE uint32_t RTSC_PoolGet(PoolRecord *pool, uint32_t k) {
  uint32_t block = pool == &gGeneralPool ? RTSC_GeneralPoolGet(k) : RTSC_SubPoolGet(pool, k);
  pool->allocated += 1u << k;
  *Word(block) = Tagged(pool);
  return block;
}

RTSC_CODE void RTSC_PoolPutFree(PoolRecord *pool, uint32_t block, uint32_t k) {
  uint32_t *w = Word(block);
  w[1] = k;
  // Only the free bit is added, so the first word must already hold the owner's tag.
  w[0] |= CHUNK_FREE_BIT;
  uint32_t head = pool->lists[k].first;
  if (pool == &gGeneralPool)
    RTSC_GeneralPoolPut(block, k, head);
  else
    RTSC_SubPoolPut(pool, block, k, head);
}

// The piece stores its own link in word 0 and its size in word 1. Pieces under 64 bytes are
// reported and dropped.
RTSC_CODE void AddLeftOverMemory(uint32_t address, uint32_t size) {
  if (size == 0) return;
  if (size < 64) {
    RTSC_ConsoleLockStream();
    RTSC_printf("RTS: AddLeftOverMemory: ignore chunk %x size %u\n", address, size);
    RTSC_ConsoleUnlockStream();
    return;
  }
  uint32_t old = AcquireHead(&gLeftOverList, &gPoolStatistics);
  Word(address)[1] = size;
  Word(address)[0] = old;
  ReleaseHead(&gLeftOverList, address);
}

// Cuts the largest aligned power of two, recurses for what lies before it and loops for what lies
// after. From 0x1040 with 448 bytes come 256 at 0x1100, 128 at 0x1080 and 64 at 0x1040. The caller
// must hold the general pool's lock, since the free lists change.
RTSC_CODE void RTSC_CutLeftOverPiece(uint32_t address, uint32_t length) {
  for (;;) {
    uint32_t p = 1u << FloorLog2(length);
    uint32_t b = (address + p - 1) & ~(p - 1);
    while (b + p > address + length) {
      p >>= 1;
      b = (address + p - 1) & ~(p - 1);
    }
    if (b - address >= 64) RTSC_CutLeftOverPiece(address, b - address);
    uint32_t k = FloorLog2(p);
    *Word(b) = Tagged(&gGeneralPool);
    RTSC_MarkDynamicDataPages(b, k);
    RTSC_MarkGeneralPoolPages(b, k);
    __atomic_add_fetch(&gGeneralPool.reserved, p, __ATOMIC_SEQ_CST);
    // The put subtracts p again, so a fresh piece raises reserved but leaves allocated unchanged.
    gGeneralPool.allocated += p;
    RTSC_PoolPutFree(&gGeneralPool, b, k);
    uint32_t end = address + length;
    if (end - (b + p) <= 64) return;
    length = end - (b + p);
    address = b + p;
  }
}

RTSC_CODE void RTSC_RecycleLeftOverMemory(void) {
  uint32_t piece = AcquireHead(&gLeftOverList, &gPoolStatistics);
  // Leaving 0 as the head detaches the whole list in one step, so pieces added meanwhile start a
  // new list.
  ReleaseHead(&gLeftOverList, 0);
  while (piece != 0) {
    // Link and size are read before the cut, which overwrites these words with block headers.
    uint32_t next = Word(piece)[0], size = Word(piece)[1];
    RTSC_PoolLock(&gGeneralPool);
    RTSC_CutLeftOverPiece(piece, size);
    RTSC_PoolUnlock(&gGeneralPool);
    piece = next;
  }
}

}  // extern "C"
