// Ordinary functions behind the free lists: fresh large blocks from the standard heap and the
// pieces of their slack for the shared lists.
#include <cstdio>
#include <cstdlib>
#include "memory/RTSMemoryInternal.h"

using namespace rtsmem;

extern "C" RTSC_CODE void RTSC_PushSharedARQueue(uintptr_t block, uint32_t k) {
  volatile uint32_t *head = &gSharedARQueue[SHARED_QUEUE_OFFSET(k) / 4];
  NoInterrupt guard;
  uint32_t old = AcquireHead(head, &gARAllocSharedQStatistics);
  *Word(block) = old;
  ReleaseHead(head, block);
}

extern "C" RTSC_CODE void RTSC_ShareBlockPieces(uintptr_t start, uintptr_t length) {
  while (length >= 8) {
    uintptr_t end = start + length;
    uintptr_t p = uintptr_t(1) << FloorLog2(length);
    uintptr_t b = (start + p - 1) & ~(p - 1);
    // A range that does not begin or end on a multiple of its largest piece takes a smaller one.
    while (b + p > end) {
      p >>= 1;
      b = (start + p - 1) & ~(p - 1);
    }
    if (p < 8) return;
    RTSC_PushSharedARQueue(b, FloorLog2(p));
    if (b - start >= 8) RTSC_ShareBlockPieces(start, b - start);
    start = b + p;
    length = end - start;
  }
}

extern "C" RTSC_CODE void *RTSC_AllocateActivationRecord(uint32_t k) {
  int32_t w = WorkerNumber();
  if (w >= 0 && w < MAX_WORKERS) gActivityCode[w] = -1;
  uint32_t size = 1u << k;
  void *range = std::malloc(size_t(size) * 2);
  if (range == nullptr) {
    RTSC_InternalFailureHeader();
    RTSC_printf("Failed to allocate from general pool: 2^%u\n", k);
    RTSC_C_Disaster(L"RTSC_AllocateActivationRecord2\n");
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(range);
  RTSC_MarkDynamicDataPages(start, k + 1);
  uintptr_t result = (start + size - 1) & ~uintptr_t(size - 1);
  uintptr_t end = start + uintptr_t(size) * 2;
  if (result > start) RTSC_ShareBlockPieces(start, result - start);
  if (end > result + size) RTSC_ShareBlockPieces(result + size, end - (result + size));
  return reinterpret_cast<void *>(result);
}

// Called after every trim of a worker's free lists; nothing to do here.
extern "C" RTSC_CODE void RTSC_MemoryHook(void) {}
