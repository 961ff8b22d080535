// The general pool: refill from the system, splits, merge thresholds, the left-over list and
// its cutting, the page bitmaps.  Cases that need a pool without history run in a subprocess.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "MemoryTestSupport.h"
#include "kernel/RTSGlobals.h"

using namespace memtest;

namespace {

uint32_t &W(uint32_t address, uint32_t word = 0) { return reinterpret_cast<uint32_t *>(address)[word]; }

uint32_t Get(uint32_t k) {
  RTSC_PoolLock(&gGeneralPool);
  uint32_t b = RTSC_PoolGet(&gGeneralPool, k);
  RTSC_PoolUnlock(&gGeneralPool);
  return b;
}
void Put(uint32_t b, uint32_t k) {
  RTSC_PoolLock(&gGeneralPool);
  RTSC_PoolPutFree(&gGeneralPool, b, k);
  RTSC_PoolUnlock(&gGeneralPool);
}

uint64_t LeftOverBytes(int *pieces) {
  uint64_t total = 0;
  *pieces = 0;
  for (uint32_t p = gLeftOverList; p != 0; p = W(p)) {
    total += W(p, 1);
    ++*pieces;
  }
  return total;
}

// Every free block of the pool is aligned to its class; returns their total size.
uint64_t FreeBytes(const PoolRecord &pool) {
  uint64_t total = 0;
  for (uint32_t k = 0; k < 32; k++) {
    uint32_t n = 0;
    for (uint32_t b = pool.lists[k].first; b != 0; b = W(b, 2)) {
      MEM_CHECK((b & ((1u << k) - 1)) == 0);
      MEM_CHECK(W(b, 1) == k && (W(b) & 1) == 1);
      total += 1u << k;
      n++;
    }
    MEM_CHECK(n == pool.lists[k].count);
    MEM_CHECK(((pool.hasFreeBlocks >> k) & 1) == (n != 0));
  }
  return total;
}

#define FRESH_CASE(...)                                                               \
  EXPECT_EXIT(([&] {                                                                  \
                Prepare();                                                            \
                StdoutToStderr();                                                     \
                __VA_ARGS__;                                                          \
                std::_Exit(0);                                                        \
              })(),                                                                   \
              testing::ExitedWithCode(0), "")

}  // namespace

// Class 20 on an empty pool: 2 MB from the system, the aligned 1 MB is the block, the other
// 1 MB waits on the left-over list until recycling cuts it into aligned pool blocks.
TEST(GeneralPool, ClassTwentyTakesTwiceAndKeepsTheSlack) {
  FRESH_CASE({
    uint32_t b = Get(20);
    MEM_CHECK((b & 0xFFFFF) == 0);
    MEM_CHECK(W(b) == reinterpret_cast<uint32_t>(&gGeneralPool));
    MEM_CHECK(gGeneralPool.reserved == 1u << 20 && gGeneralPool.allocated == 1u << 20);
    MEM_CHECK(RTSC_IsGeneralPoolRange(b, 20) && RTSC_IsDynamicDataPage(b));
    int pieces;
    MEM_CHECK(LeftOverBytes(&pieces) == 1u << 20 && pieces >= 1 && pieces <= 2);
    MEM_CHECK(FreeBytes(gGeneralPool) == 0);
    RTSC_RecycleLeftOverMemory();
    MEM_CHECK(gLeftOverList == 0);
    MEM_CHECK(gGeneralPool.reserved == 2u << 20 && gGeneralPool.allocated == 1u << 20);
    MEM_CHECK(FreeBytes(gGeneralPool) == 1u << 20);
    MEM_CHECK(RTSC_CountVirtualPages() == 32);
  });
}

// Class 15 on an empty pool splits a 64 KB block taken directly (no left-over).
TEST(GeneralPool, ClassFifteenSplitsSixtyFourKilobytes) {
  FRESH_CASE({
    uint32_t b = Get(15);
    MEM_CHECK((b & 0xFFFF) == 0);
    MEM_CHECK(gLeftOverList == 0);
    MEM_CHECK(gGeneralPool.reserved == 1u << 16 && gGeneralPool.allocated == 1u << 15);
    MEM_CHECK(gGeneralPool.lists[15].first == b + (1u << 15) && gGeneralPool.lists[15].count == 1);
    MEM_CHECK(gGeneralPool.hasFreeBlocks == 1u << 15);
    // Freeing it again merges nothing (one free block is not above the threshold of 4).
    Put(b, 15);
    MEM_CHECK(gGeneralPool.lists[15].count == 2 && gGeneralPool.allocated == 0);
    MEM_CHECK(FreeBytes(gGeneralPool) == 1u << 16);
  });
}

// A freed 32-byte block merges with its free buddy only while more than 64 blocks are free.
TEST(GeneralPool, MergeThresholdOfThirtyTwoBytes) {
  struct Case {
    uint32_t freeBefore;
    bool merges;
  };
  for (Case c : {Case{63, false}, Case{64, false}, Case{65, true}, Case{80, true}}) {
    SCOPED_TRACE(c.freeBefore);
    FRESH_CASE({
      std::vector<uint32_t> blocks;
      for (int i = 0; i < 400; i++) blocks.push_back(Get(5));
      // Free one block of each buddy pair (its buddy stays busy) until the list holds the count.
      std::vector<uint32_t> partners;
      for (uint32_t b : blocks) {
        if (gGeneralPool.lists[5].count >= c.freeBefore) break;
        if ((b & 32) == 0 && std::find(blocks.begin(), blocks.end(), b | 32) != blocks.end()) {
          Put(b, 5);
          partners.push_back(b | 32);
        }
      }
      MEM_CHECK(gGeneralPool.lists[5].count == c.freeBefore);
      uint32_t six = gGeneralPool.lists[6].count;
      Put(partners.back(), 5);
      if (c.merges) {
        MEM_CHECK(gGeneralPool.lists[5].count == c.freeBefore - 1);
        MEM_CHECK(gGeneralPool.lists[6].count == six + 1);
      } else {
        MEM_CHECK(gGeneralPool.lists[5].count == c.freeBefore + 1);
        MEM_CHECK(gGeneralPool.lists[6].count == six);
      }
      FreeBytes(gGeneralPool);
    });
  }
}

// Large pages are refused under Wine: the -FP path of the small classes ends in the refill
// failure; a class above 23 still takes ordinary pages.
TEST(GeneralPool, LargePagesOption) {
  EXPECT_EXIT(
      {
        Prepare();
        StdoutToStderr();
        gLargePages = 1;
        Get(18);
      },
      testing::ExitedWithCode(17),
      "Failed to allocate from general pool: 2\\^24\n\nDISASTER: \nallocate_aligned_virtual_storage3\n");
  FRESH_CASE({
    gLargePages = 1;
    uint32_t b = Get(25);
    MEM_CHECK((b & ((1u << 25) - 1)) == 0 && gGeneralPool.reserved == 1u << 25);
  });
}

TEST(GeneralPool, ImpossibleClassIsAnInternalFailure) {
  EXPECT_EXIT(
      {
        Prepare();
        StdoutToStderr();
        allocate_aligned_virtual_storage(31);
      },
      testing::ExitedWithCode(17),
      "Failed to allocate from general pool: 2\\^32\n\nDISASTER: \nallocate_aligned_virtual_storage1\n");
}

// Left-over pieces: under 64 bytes reported and dropped; a head part of exactly 64 bytes is cut
// into a pool block, a rest of exactly 64 bytes after the last block is dropped.
TEST(GeneralPool, LeftOverCutting) {
  EXPECT_EXIT(
      {
        Prepare();
        StdoutToStderr();
        uint32_t base = AlignedBlock(16);
        AddLeftOverMemory(base + 8, 63);
        MEM_CHECK(gLeftOverList == 0);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "RTS: AddLeftOverMemory: ignore chunk \\w+08 size 63\n");
  FRESH_CASE({
    uint32_t base = AlignedBlock(16);
    uint32_t reserved = gGeneralPool.reserved;
    AddLeftOverMemory(base + 192, 64 + 256 + 64);
    MEM_CHECK(gLeftOverList == base + 192);
    RTSC_RecycleLeftOverMemory();
    MEM_CHECK(gGeneralPool.reserved - reserved == 64 + 256);
    MEM_CHECK(gGeneralPool.lists[6].first == base + 192 && gGeneralPool.lists[6].count == 1);
    MEM_CHECK(gGeneralPool.lists[8].first == base + 256 && gGeneralPool.lists[8].count == 1);
    MEM_CHECK(gGeneralPool.allocated == 0);
    MEM_CHECK(RTSC_IsDynamicDataPage(base));
  });
}

// The bitmaps: one bit per 64 KB page; a dynamic-data mark of 64 KB or more also covers the
// pages that an unaligned range reaches into; general-pool marks start at 64 KB.
TEST(GeneralPool, PageBitmaps) {
  struct Case {
    uint32_t address, k;
    uint32_t dynamicPages, poolPages;
  };
  const Case cases[] = {{0x40001230, 4, 1, 0}, {0x41000000, 15, 1, 0}, {0x42000000, 16, 2, 1},
                        {0x43018000, 17, 3, 2}, {0x44000000, 20, 17, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    FRESH_CASE({
      uint32_t pages = RTSC_CountVirtualPages();
      RTSC_MarkDynamicDataPages(c.address, c.k);
      RTSC_MarkGeneralPoolPages(c.address, c.k);
      MEM_CHECK(RTSC_CountVirtualPages() - pages == c.poolPages);
      uint32_t page = c.address >> 16;
      for (uint32_t i = 0; i < c.dynamicPages; i++) MEM_CHECK(RTSC_IsDynamicDataPage((page + i) << 16));
      MEM_CHECK(!RTSC_IsDynamicDataPage((page + c.dynamicPages) << 16));
      MEM_CHECK(!RTSC_IsDynamicDataPage((page - 1) << 16));
      MEM_CHECK(RTSC_IsGeneralPoolRange(c.address, c.k) == (c.poolPages != 0));
    });
  }
}
