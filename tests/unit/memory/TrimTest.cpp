// The trim and the return of a worker's free lists: the lists are filled by hand, the routines run
// for "worker 0" (this thread) and the lists are read back block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "MemoryTestSupport.h"
#include "kernel/RTSClockTick.h"
#include "RTSRecords.h"

using namespace memtest;

extern "C" void RTSReturnThreadARQueuesC(uint32_t worker);

namespace {

using Blocks = std::vector<uint32_t>;

uint32_t &W(uint32_t address, uint32_t word = 0) { return reinterpret_cast<uint32_t *>(address)[word]; }

uint32_t Link(const Blocks &b) {
  for (size_t i = 0; i < b.size(); i++) W(b[i]) = i + 1 < b.size() ? b[i + 1] : 0;
  return b.empty() ? 0 : b[0];
}
Blocks Read(uint32_t head) {
  Blocks b;
  for (; head != 0 && b.size() < 100000; head = W(head)) b.push_back(head);
  return b;
}
Blocks Sorted(Blocks b) {
  std::sort(b.begin(), b.end());
  return b;
}

// Committed memory aligned to 2^k of at least bytes bytes.
uint32_t Region(uint32_t k, uint32_t bytes) {
  uint32_t size = bytes + (1u << k);
  auto p = reinterpret_cast<uint32_t>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  EXPECT_NE(p, 0u);
  return (p + (1u << k) - 1) & ~((1u << k) - 1);
}

// n blocks of class k without buddies among them: every other block of a region.
Blocks Lonely(uint32_t k, uint32_t n) {
  uint32_t base = Region(k + 1, n << (k + 1));
  Blocks b;
  for (uint32_t i = 0; i < n; i++) b.push_back(base + (i << (k + 1)));
  return b;
}

void Fresh() {
  Prepare();
  ClearThreadLists();
  ClearSharedLists();
  uint32_t teb;
  asm volatile("movl %%fs:0x18, %0" : "=r"(teb));
  gWorkerTeb[0] = reinterpret_cast<void *>(teb);
  gWorkersStarting = 0;
}

uint32_t Trim() { return RTSC_TrimThreadARQueues(0); }

const uint16_t kKeep[31] = {1, 1, 100, 100, 100, 100, 100, 100, 100, 100, 32, 16, 12, 8, 7, 6,
                            5, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint16_t kRefill[31] = {0, 0, 25, 25, 25, 25, 25, 25, 25, 25, 16, 8, 8, 4, 3, 3,
                              2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

// Keep limits: keep[k] + 1 lonely blocks in a thread list leave keep[k] (the lowest) there and
// move the highest to the shared list, whatever order they came in.
TEST(Trim, ThreadListsKeepTheirLimitAndShareTheRest) {
  std::mt19937 random(7);
  for (uint32_t k = SIZE_CLASS_MIN; k <= 20; k++) {
    SCOPED_TRACE(k);
    Fresh();
    Blocks b = Lonely(k, kKeep[k] + 1u);
    Blocks shuffled = b;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    SetListHead(k, Link(shuffled));
    EXPECT_EQ(Trim(), 1u);
    EXPECT_EQ(Read(ListHead(k)), Blocks(b.begin(), b.end() - 1)) << "ascending, lowest kept";
    EXPECT_EQ(Read(SharedHead(k)), Blocks(b.end() - 1, b.end()));
    for (uint32_t j = SIZE_CLASS_MIN; j <= SIZE_CLASS_MAX; j++)
      if (j != k) EXPECT_EQ(ListHead(j) | SharedHead(j), 0u) << "class " << j;
  }
}

TEST(Trim, EdgeCasesWithExactLists) {
  // 150 lonely blocks of class 5 and an empty shared list: the 100 lowest stay.
  Fresh();
  Blocks b = Lonely(5, 150);
  Blocks reversed(b.rbegin(), b.rend());
  SetListHead(5, Link(reversed));
  EXPECT_EQ(Trim(), 1u);
  EXPECT_EQ(Read(ListHead(5)), Blocks(b.begin(), b.begin() + 100));
  EXPECT_EQ(Read(SharedHead(5)), Blocks(b.begin() + 100, b.end()));

  // One block in the thread list and 50 in the shared list: all 51 come to the thread list.
  Fresh();
  b = Lonely(5, 51);
  SetListHead(5, Link({b[25]}));
  Blocks rest = b;
  rest.erase(rest.begin() + 25);
  SetSharedHead(5, Link(rest));
  EXPECT_EQ(Trim(), 1u);
  EXPECT_EQ(Read(ListHead(5)), b);
  EXPECT_EQ(SharedHead(5), 0u);

  // A thread list of class 20 goes to the shared list at every trim, behind nothing: the shared
  // list is rebuilt in ascending order.
  Fresh();
  b = Lonely(20, 2);
  SetListHead(20, Link({b[1]}));
  SetSharedHead(20, Link({b[0]}));
  EXPECT_EQ(Trim(), 1u);
  EXPECT_EQ(ListHead(20), 0u);
  EXPECT_EQ(Read(SharedHead(20)), b);
}

// Empty thread lists are refilled with the first refill[k] blocks of the shared list, in list
// order; classes from 19 up are never refilled and their shared lists are left alone.
TEST(Trim, EmptyThreadListsAreRefilled) {
  for (uint32_t k = SIZE_CLASS_MIN; k <= 21; k++) {
    SCOPED_TRACE(k);
    Fresh();
    uint32_t n = kRefill[k] + 3u;
    Blocks b = Lonely(k, n);
    std::reverse(b.begin(), b.end());
    SetSharedHead(k, Link(b));
    EXPECT_EQ(Trim(), 1u);
    EXPECT_EQ(Read(ListHead(k)), Blocks(b.begin(), b.begin() + kRefill[k]));
    EXPECT_EQ(Read(SharedHead(k)), Blocks(b.begin() + kRefill[k], b.end()));
  }
  // Class 12 with 20 shared blocks takes 8; class 19 takes none.
  Fresh();
  Blocks twelve = Lonely(12, 20);
  SetSharedHead(12, Link(twelve));
  SetSharedHead(19, 0x70000000);   // never read: class 19 is left alone
  EXPECT_EQ(Trim(), 1u);
  EXPECT_EQ(Read(ListHead(12)), Blocks(twelve.begin(), twelve.begin() + 8));
  EXPECT_EQ(ListHead(19), 0u);
  EXPECT_EQ(SharedHead(19), 0x70000000u);
}

// Buddy pairs become one block of the next class on the thread list, and merging cascades up
// through the classes in one trim, from either list of each class.
TEST(Trim, BuddiesMergeAndCascade) {
  struct Case {
    const char *name;
    bool sixInShared;    // the upper 64-byte buddy sits in the shared list (else the thread list)
    bool sevenInShared;  // the 128-byte buddy of the merged block sits in the shared list
  };
  const Case cases[] = {{"both in thread lists", false, false},
                        {"64 shared, 128 thread", true, false},
                        {"64 shared, 128 shared", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    uint32_t base = Region(9, 512);
    SetListHead(6, base);
    W(base) = 0;
    W(base + 64) = 0;
    if (c.sixInShared)
      SetSharedHead(6, base + 64);
    else
      W(base) = base + 64;
    W(base + 128) = 0;
    (c.sevenInShared ? SetSharedHead : SetListHead)(7, base + 128);
    EXPECT_EQ(Trim(), 1u);
    EXPECT_EQ(ListHead(6) | SharedHead(6) | ListHead(7) | SharedHead(7), 0u);
    EXPECT_EQ(Read(ListHead(8)), Blocks{base}) << "one 256-byte block";
    EXPECT_EQ(SharedHead(8), 0u);
  }

  // A pair whose lower block does not have bit k clear is no pair: 64 + 128 are neighbours,
  // not buddies.
  Fresh();
  uint32_t base = Region(9, 512);
  Blocks notBuddies = {base + 64, base + 128};
  SetListHead(6, Link(notBuddies));
  EXPECT_EQ(Trim(), 1u);
  EXPECT_EQ(Read(ListHead(6)), notBuddies);
}

TEST(Trim, NothingWhileWorkersStartOrAfterGivingUp) {
  // While the workers start, every list stays as it is and the trim reports completion.
  Fresh();
  Blocks b = Lonely(20, 1);
  SetListHead(20, Link(b));
  gWorkersStarting = 1;
  EXPECT_EQ(Trim(), 1u);
  EXPECT_EQ(ListHead(20), b[0]);
  gWorkersStarting = 0;

  // A shared list that stays held ends the trim with 0 at that class; earlier classes are done,
  // that class and the later ones untouched.
  Fresh();
  Blocks held = Lonely(6, 3), high = Lonely(20, 1);
  Blocks sharedFour = Lonely(4, 3);
  SetSharedHead(4, Link(sharedFour));
  SetListHead(6, Link(held));
  SetSharedHead(6, SHARED_QUEUE_HELD);
  SetListHead(20, Link(high));
  EXPECT_EQ(Trim(), 0u);
  EXPECT_EQ(Read(ListHead(4)), sharedFour) << "refilled before the busy class";
  EXPECT_EQ(Read(ListHead(6)), held);
  EXPECT_EQ(SharedHead(6), SHARED_QUEUE_HELD);
  EXPECT_EQ(Read(ListHead(20)), high);
  EXPECT_EQ(SharedHead(20), 0u);
  SetSharedHead(6, 0);
}

// At a worker's end every thread list goes in front of its shared list; the slots stay.
TEST(Trim, ReturnHandsEveryListToTheSharedLists) {
  Fresh();
  Blocks five = Lonely(5, 3), sharedFive = Lonely(5, 2), twenty = Lonely(20, 1);
  SetListHead(5, Link(five));
  SetSharedHead(5, Link(sharedFive));
  SetListHead(20, Link(twenty));
  RTSReturnThreadARQueuesC(0);
  Blocks expected = five;
  expected.insert(expected.end(), sharedFive.begin(), sharedFive.end());
  EXPECT_EQ(Read(SharedHead(5)), expected);
  EXPECT_EQ(Read(SharedHead(20)), twenty);
  EXPECT_EQ(ListHead(5), five[0]) << "the slot is left as it was";

  // While workers start nothing is returned.
  Fresh();
  SetListHead(5, Link(five));
  gWorkersStarting = 1;
  RTSReturnThreadARQueuesC(0);
  EXPECT_EQ(SharedHead(5), 0u);
  gWorkersStarting = 0;
}
