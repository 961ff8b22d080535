// Shared-list locks under contention: the register-level back-off waits and counts, and the
// ordinary functions keep their worker from being interrupted while they wait.
#include <gtest/gtest.h>
#include <functional>
#include "MemoryTestSupport.h"

using namespace memtest;

// Makes one thread wait for a shared list that the test itself marks as held, and watches the
// counters from outside while it waits. Each test sets the head to SHARED_QUEUE_HELD before
// starting the thread, waits for a sign of waiting, then releases the list by storing a new head
// and joins. Only after the join are the results compared.
extern "C" volatile int32_t gDoNotInterruptCount[MAX_WORKERS];

namespace {

// Runs fn on a thread of its own with the thread-local state of worker `worker`.
struct OtherThread {
  std::function<void()> fn;
  int32_t worker;
  HANDLE handle;
  static DWORD WINAPI Main(void *p) {
    auto *t = static_cast<OtherThread *>(p);
    // One static buffer serves all instances, so a thread must be joined before the next is
    // started.
    static uint8_t native[1 << 16];
    for (unsigned s = TLS_INDEX_FIRST; s <= TLS_INDEX_LAST; s++) SetSlot(s, 0);
    SetSlot(TLS_INDEX_THREADID, uint32_t(t->worker));
    SetSlot(TLS_INDEX_GCB, reinterpret_cast<uint32_t>(Prepare().grain));
    uint32_t top = reinterpret_cast<uint32_t>(native) + sizeof native - 64;
    // The top of that buffer goes to fs:0x14 before fn runs, like the slots above, since fn may
    // rely on both.
    asm volatile("movl %0, %%fs:0x14" : : "r"(top) : "memory");
    t->fn();
    return 0;
  }
  OtherThread(std::function<void()> f, int32_t w) : fn(std::move(f)), worker(w) {
    // The thread gets this object's address, so the object must stay in place until Join. fn and
    // worker are already set at this point.
    handle = CreateThread(nullptr, 1 << 20, Main, this, 0, nullptr);
  }
  void Join() {
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
  }
};

// Waits (bounded, so that a fault fails instead of hanging) until cond holds.
bool Eventually(const std::function<bool()> &cond) {
  // Gives up after 20000 sleeps of about a millisecond or more, at least some 20 seconds.
  for (int i = 0; i < 20000; i++) {
    if (cond()) return true;
    Sleep(1);
  }
  return false;
}

}  // namespace

TEST(Contention, RegisterLevelBackoffWaitsForTheHeldList) {
  struct Case {
    const char *family;
    SpinLockStatistics *stats;
  };
  for (Case c : {Case{"generic", &gTLAllocSharedQStatistics}, Case{"activation records", &gARAllocSharedQStatistics}}) {
    SCOPED_TRACE(c.family);
    Prepare();
    ClearSharedLists();
    uint32_t block = AlignedBlock(9);
    *reinterpret_cast<uint32_t *>(block) = 0;
    SpinLockStatistics before = *c.stats;
    SetSharedHead(9, SHARED_QUEUE_HELD);
    uint32_t got = 0;
    bool generic = c.stats == &gTLAllocSharedQStatistics;
    OtherThread t(
        [&] {
          ClearThreadLists();
          HarnessRegs in{};
          in.ebx = reinterpret_cast<uint32_t>(Prepare().grain);
          void *target = generic ? AllocateBuddyTable[9] : HarnessARAllocators[9 - SIZE_CLASS_MIN];
          HarnessCallRecord r = Call(target, in, 0);
          got = generic ? r.out.eax : r.out.ebp;
        },
        0);
    EXPECT_TRUE(Eventually([&] { return c.stats->delays > before.delays + 3; }));
    EXPECT_EQ(got, 0u) << "still waiting";
    SetSharedHead(9, block);  // the holder lets go, leaving one block
    t.Join();
    EXPECT_EQ(got, block);
    EXPECT_EQ(SharedHead(9), 0u);
    EXPECT_EQ(c.stats->retries, before.retries + 1);
    // More than three delays means at least four, and their lengths grow as 2^i - 1: 1 + 3 + 7 +
    // 15 = 26 iterations. All of them belong to a single retry.
    EXPECT_GE(c.stats->iterations, before.iterations + 1 + 3 + 7 + 15);
  }
}

TEST(Contention, OrdinaryPushKeepsItsWorkerUninterrupted) {
  Prepare();
  ClearSharedLists();
  constexpr int32_t kWorker = 3;
  int32_t baseline = gDoNotInterruptCount[kWorker];
  uint32_t block = AlignedBlock(9);
  SetSharedHead(9, SHARED_QUEUE_HELD);
  OtherThread t([&] { RTSC_PushSharedARQueue(block, 9); }, kWorker);
  // The count must be up by one while the push is still waiting, and back at its baseline after
  // the join.
  EXPECT_TRUE(Eventually([&] { return gDoNotInterruptCount[kWorker] == baseline + 1; }))
      << "raised while waiting for the list";
  SetSharedHead(9, 0);
  t.Join();
  EXPECT_EQ(gDoNotInterruptCount[kWorker], baseline);
  EXPECT_EQ(SharedHead(9), block);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(block), 0u);
}
