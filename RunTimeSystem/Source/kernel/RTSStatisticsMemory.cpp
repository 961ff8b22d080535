// The memory figures of the -V report: the general pool's totals and the bytes held in the
// shared free lists.  The report runs after every worker has ended, so nothing holds the
// pool's lock or a list head and the records are read as they stand.
#include <cstdint>
#include "memory/RTSMemory.h"

extern "C" void RTSC_GeneralPoolTotals(uint32_t *reserved, uint32_t *available, uint32_t *allocated) {
  const PoolRecord &g = gGeneralPool;
  uint32_t free = 0;
  for (uint32_t k = 1; k < 32; k++) free += g.lists[k].count << k;
  *reserved = g.reserved;
  *available = free;
  *allocated = g.allocated;
}

extern "C" uint32_t RTSC_SharedFreeListBytes(void) {
  // More blocks than a list of the smallest class can hold in the address space: a list that
  // long has a cycle, and the walk ends there.
  constexpr uint32_t kLimit = 1u << 29;
  uint32_t bytes = 0;
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) {
    uint32_t block = gSharedARQueue[SHARED_QUEUE_OFFSET(k) / 4];
    // A head still marked held has no list to walk.
    if (block == SHARED_QUEUE_HELD) continue;
    for (uint32_t n = 0; block != 0 && n < kLimit; n++, block = *reinterpret_cast<const uint32_t *>(block))
      bytes += 1u << k;
  }
  return bytes;
}
