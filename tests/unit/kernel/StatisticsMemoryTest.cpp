// The memory figures of the -V report: the general pool's totals and the shared free lists.
#include <gtest/gtest.h>
#include <cstdint>
#include "memory/RTSMemory.h"

extern "C" {
void RTSC_GeneralPoolTotals(uint32_t *reserved, uint32_t *available, uint32_t *allocated);
uint32_t RTSC_SharedFreeListBytes(void);
}

namespace {

TEST(ReportMemoryFigures, GeneralPoolTotalsCountEveryFreeList) {
  const PoolRecord saved = gGeneralPool;
  for (PoolList &list : gGeneralPool.lists) list.count = 0;
  gGeneralPool.reserved = 0x01000000;
  gGeneralPool.allocated = 0x3000;
  gGeneralPool.lists[0].count = 5;     // class 0 holds no bytes that the report counts
  gGeneralPool.lists[1].count = 3;     // 6 bytes
  gGeneralPool.lists[5].count = 2;     // 64
  gGeneralPool.lists[20].count = 1;    // 1 MB
  gGeneralPool.lists[31].count = 1;    // 2 GB
  uint32_t reserved = 0, available = 0, allocated = 0;
  RTSC_GeneralPoolTotals(&reserved, &available, &allocated);
  gGeneralPool = saved;
  EXPECT_EQ(reserved, 0x01000000u);
  EXPECT_EQ(allocated, 0x3000u);
  EXPECT_EQ(available, 6u + 64u + 0x100000u + 0x80000000u);
}

alignas(1024) uint32_t gBlocks[3][256];

TEST(ReportMemoryFigures, SharedFreeListBytesWalkEveryList) {
  constexpr uint32_t kWords = sizeof gSharedARQueue / sizeof gSharedARQueue[0];
  uint32_t saved[kWords];
  for (uint32_t i = 0; i < kWords; i++) saved[i] = gSharedARQueue[i];
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) gSharedARQueue[SHARED_QUEUE_OFFSET(k) / 4] = 0;
  EXPECT_EQ(RTSC_SharedFreeListBytes(), 0u);

  // Two blocks of class 3, one of class 10, one of the last class.
  gBlocks[0][0] = reinterpret_cast<uint32_t>(&gBlocks[1][0]);
  gBlocks[1][0] = 0;
  gBlocks[2][0] = 0;
  gSharedARQueue[SHARED_QUEUE_OFFSET(3) / 4] = reinterpret_cast<uint32_t>(&gBlocks[0][0]);
  gSharedARQueue[SHARED_QUEUE_OFFSET(10) / 4] = reinterpret_cast<uint32_t>(&gBlocks[2][0]);
  uint32_t lastBlock = 0;
  gSharedARQueue[SHARED_QUEUE_OFFSET(SIZE_CLASS_MAX) / 4] = reinterpret_cast<uint32_t>(&lastBlock);
  uint32_t bytes = RTSC_SharedFreeListBytes();

  // A head still marked held is passed over.
  gSharedARQueue[SHARED_QUEUE_OFFSET(4) / 4] = SHARED_QUEUE_HELD;
  uint32_t withHeld = RTSC_SharedFreeListBytes();

  for (uint32_t i = 0; i < kWords; i++) gSharedARQueue[i] = saved[i];
  EXPECT_EQ(bytes, 2u * 8u + 1024u + (1u << SIZE_CLASS_MAX));
  EXPECT_EQ(withHeld, bytes);
}

}  // namespace
