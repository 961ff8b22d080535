// The memory figures of the -V report: the general pool's totals and the bytes held in the
// shared free lists, read as the foreign functions read them.
#include <cstdint>
#include "memory/RTSMemory.h"

extern "C" void RTSC_GeneralPoolTotals(uint32_t *reserved, uint32_t *available, uint32_t *allocated) {
  uint32_t figures[3];
  RTSC_MemoryInPool(&gGeneralPool, figures);
  *reserved = figures[0];
  *available = figures[1];
  *allocated = figures[2];
}

extern "C" uint32_t RTSC_SharedFreeListBytes(void) { return RTSC_SharedARQueueBytes(); }
