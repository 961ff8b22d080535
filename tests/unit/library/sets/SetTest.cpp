// The HGSet4 sets: the tree shapes of the listed cases, results of adding and deleting present
// and absent values, size, the smallest value, enumeration, the lock and the delay-abort
// region, every block given back, and long random runs against a reference set, checked by
// enumeration and by the sanity check.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>
#include "MemoryTestSupport.h"
#include "foreign/ForeignFunctions.h"
#include "kernel/RTSStatistics.h"
#include "library/RTSSetLayout.h"

using namespace memtest;

extern "C" {
void HGSet4New();
void HGSet4Add();
void HGSet4Member();
void HGSet4Delete();
void HGSet4Size();
void HGSet4ChooseNode();
void HGSet4ChoosePort();
void HGSet4Destroy();
void RTSSet4Destroy();
void HGSet4Free();
void HGSet4EnumeratorCreate();
void HGSet4EnumeratorAdvance();
void HGSet4EnumeratorDestroy();
void RTSC_BTreeSanityCheck(uint32_t block, uint32_t first, uint32_t previous, uint32_t min,
                           uint32_t max);
extern uint32_t RTSValueNotFoundException, RTSEndOfEnumerationException;
uint32_t MemberFlags(void (*routine)(), uint32_t value, uint32_t set, uint32_t grain);
// The descriptor is recognised by its address alone. Printing the abort word lets a death test
// check that the delay-abort region was closed before the raise.
[[noreturn]] void SetRaiseReached(uint32_t *descriptor, uint32_t abortWord) {
  const char *kind = descriptor == &RTSValueNotFoundException      ? "ValueNotFound"
                     : descriptor == &RTSEndOfEnumerationException ? "EndOfEnumeration"
                                                                   : "other";
  std::fprintf(stderr, "RAISE %s abort word %x\n", kind, abortWord);
  std::fflush(stderr);
  std::_Exit(16);
}
}

namespace {

uint32_t A(const void *p) { return reinterpret_cast<uint32_t>(p); }
// Prepare runs again at each use and has to return the same grain each time, because Exec compares
// the returned ebx with a fresh call.
uint32_t Grain() { return A(Prepare().grain); }
uint32_t *W(uint32_t address) { return reinterpret_cast<uint32_t *>(address); }

// Most routines take the set's root in edi and a value in eax. The enumerator routines and
// HGSet4Free take their object in eax and the address of a cell in edi.
uint32_t Exec(void (*routine)(), uint32_t eax, uint32_t edi) {
  HarnessRegs in{eax, Grain(), 0, 0, 0, edi, 0x00077770};
  HarnessCallRecord r = Call(reinterpret_cast<void *>(routine), in);
  EXPECT_EQ(Grain(), r.out.ebx);
  EXPECT_EQ(0x00077770u, r.out.ebp);
  EXPECT_EQ(0u, AbortWord()) << "the delay-abort region is closed again";
  return r.out.eax;
}

// There is no destructor: a test has to call Free itself, or its blocks stay allocated in the
// pool. The death tests leave that to the end of their process.
struct Set {
  uint32_t root = 0;
  Set() {
    Prepare();
    // Exec expects a zero abort word after the call, so it is cleared before the first routine
    // runs.
    SetAbortWord(0);
    Exec(HGSet4New, 0, A(&root));
  }
  // Returns 0 when the value was new and 1 when it was already there. Delete likewise returns 0
  // when it removed the value and 1 when there was none.
  uint32_t Add(uint32_t v) { return Exec(HGSet4Add, v, root); }
  uint32_t Delete(uint32_t v) { return Exec(HGSet4Delete, v, root); }
  uint32_t Size() { return Exec(HGSet4Size, 0, root); }
  bool Member(uint32_t v) {
    // Bit 0 of the result says whether the value was found, and bit 1 is set when the routine did
    // not preserve eax.
    uint32_t r = MemberFlags(HGSet4Member, v, root, Grain());
    EXPECT_EQ(0u, r & 2) << "eax kept";
    return r & 1;
  }
  // The header is the word just before the block's address. It combines the pool address with the
  // set's own bits.
  uint32_t Header() { return W(root)[-1]; }
  uint32_t Field() { return (Header() >> SET_FIELD_SHIFT) & 7; }
  std::vector<uint32_t> Values() {
    uint32_t e = 0, cell = 0;
    Exec(HGSet4EnumeratorCreate, root, A(&e));
    std::vector<uint32_t> v;
    // Advancing past the last value raises and ends the process, so the loop makes exactly Size()
    // steps and never tests for an end. A wrong Size therefore shows up here as well.
    size_t n = Size();
    for (size_t i = 0; i < n; i++) {
      Exec(HGSet4EnumeratorAdvance, e, A(&cell));
      v.push_back(cell);
    }
    Exec(HGSet4EnumeratorDestroy, e, A(&e));
    EXPECT_EQ(0u, e);
    return v;
  }
  void Check() { RTSC_TestBTree(&root); }
  void Free() { Exec(HGSet4Free, root, A(&root)); }
};

uint32_t FieldOf(uint32_t block) { return (W(block)[-1] >> SET_FIELD_SHIFT) & 7; }
// A leaf of n values stores n + 1 modulo 8 in its field: four values give 5, and (5 + 7) & 7 = 4,
// while seven values give 0. Field 1 would mean no values, so it is free to mark interior blocks
// and the empty root.
std::vector<uint32_t> Leaf(uint32_t block) {
  uint32_t n = (FieldOf(block) + 7) & 7;
  return std::vector<uint32_t>(W(block), W(block) + n);
}

TEST(Sets, EightValuesInOrderSplitTheRootIntoTwoLeaves) {
  Set s;
  EXPECT_EQ(1u, s.Field());
  EXPECT_EQ(0u, W(s.root)[0]);
  for (uint32_t v = 1; v <= 7; v++) EXPECT_EQ(0u, s.Add(v));
  EXPECT_EQ(0u, s.Field()) << "seven values: f = 0";
  EXPECT_EQ(0u, s.Add(8));
  // An interior block holds pairs of a child and the highest value allowed in it. Values up to 4
  // go to r[0] and the rest, up to 0xFFFFFFFF, to r[2]. The zero in r[4] ends the pairs.
  uint32_t *r = W(s.root);
  EXPECT_EQ(1u, s.Field());
  EXPECT_EQ(4u, r[1]);
  EXPECT_EQ(0xFFFFFFFFu, r[3]);
  EXPECT_EQ(0u, r[4]);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), Leaf(r[0]));
  EXPECT_EQ((std::vector<uint32_t>{5, 6, 7, 8}), Leaf(r[2]));
  EXPECT_EQ(0u, s.Header() & SET_LOCK_BIT);
  // Deleting from the two leaves of four gives a root leaf of the seven others.
  EXPECT_EQ(0u, s.Delete(3));
  // The three values left in one leaf and the four in the other fit in a single leaf of seven. Add
  // and Delete get the root by value, so the root block must stay in place, and r is still good
  // after the merge.
  EXPECT_EQ(0u, s.Field());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 5, 6, 7, 8}), std::vector<uint32_t>(r, r + 7));
  s.Free();
  EXPECT_EQ(0u, s.root);
}

TEST(Sets, PresentAndAbsentValues) {
  Set s;
  EXPECT_EQ(1u, s.Delete(5)) << "empty set";
  EXPECT_FALSE(s.Member(5));
  s.Add(5);
  s.Add(9);
  EXPECT_EQ(1u, s.Add(9));
  EXPECT_EQ(1u, s.Delete(0));
  EXPECT_EQ((std::vector<uint32_t>{5, 9}), s.Values());
  EXPECT_TRUE(s.Member(9));
  EXPECT_FALSE(s.Member(7));
  EXPECT_EQ(2u, s.Size());
  // Zero and 0xFFFFFFFF are ordinary values although they also serve as end mark and upper bound
  // inside blocks. 0x80000000 sorting after 9 shows that comparisons are unsigned.
  for (uint32_t v : {0u, 0xFFFFFFFFu, 0x80000000u, 1u}) EXPECT_EQ(0u, s.Add(v));
  EXPECT_TRUE(s.Member(0));
  EXPECT_TRUE(s.Member(0xFFFFFFFF));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 5, 9, 0x80000000u, 0xFFFFFFFFu}), s.Values());
  s.Check();
  s.Free();
}

TEST(Sets, TheOnlyValueOfARootLeafLeavesAnEmptySet) {
  Set s;
  s.Add(0x12345678);
  EXPECT_EQ(0u, s.Delete(0x12345678));
  EXPECT_EQ(1u, s.Field());
  EXPECT_EQ(0u, W(s.root)[0]) << "word 0 cleared: the root is empty, not interior";
  EXPECT_EQ(0u, s.Size());
  EXPECT_FALSE(s.Member(0x12345678));
  EXPECT_EQ(1u, s.Delete(0x12345678));
  EXPECT_EQ(0u, s.Add(3));
  EXPECT_EQ((std::vector<uint32_t>{3}), s.Values());
  s.Free();
}

TEST(Sets, SizeSmallestValueAndEnumerationOrder) {
  Set s;
  EXPECT_EQ(0u, s.Size());
  for (uint32_t v : {7u, 3u, 9u}) s.Add(v);
  EXPECT_EQ(3u, Exec(HGSet4ChooseNode, 0, s.root));
  EXPECT_EQ(3u, Exec(HGSet4ChoosePort, 0, s.root));
  Set t;
  for (uint32_t v : {3u, 1u, 2u}) t.Add(v);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), t.Values());
  Set big;
  std::mt19937 random(5);
  std::set<uint32_t> model;
  // The loop counts distinct values, so a repeated random number does not cut the set short. The
  // fixed seed gives the same tree on each run.
  while (model.size() < 1000) {
    uint32_t v = random();
    model.insert(v);
    big.Add(v);
  }
  EXPECT_EQ(1000u, big.Size());
  EXPECT_EQ(*model.begin(), Exec(HGSet4ChooseNode, 0, big.root));
  EXPECT_EQ(std::vector<uint32_t>(model.begin(), model.end()), big.Values());
  big.Check();
  s.Free();
  t.Free();
  big.Free();
}

// The values must be distinct, because their number is taken as the size of the set. Printing the
// last one before the extra step proves that the raise came from that step and not from an earlier
// one.
void EnumeratePast(std::vector<uint32_t> values) {
  Set s;
  for (uint32_t v : values) s.Add(v);
  uint32_t e = 0;
  uint32_t cell = 0;
  Exec(HGSet4EnumeratorCreate, s.root, A(&e));
  for (size_t i = 0; i < values.size(); i++) Exec(HGSet4EnumeratorAdvance, e, A(&cell));
  std::fprintf(stderr, "last %u\n", cell);
  Exec(HGSet4EnumeratorAdvance, e, A(&cell));
}

TEST(SetsDeathTest, EmptySetsAndExhaustedEnumeratorsRaiseAtTheCaller) {
  EXPECT_EXIT(
      {
        Set s;
        Exec(HGSet4ChooseNode, 0, s.root);
      },
      testing::ExitedWithCode(16), "RAISE ValueNotFound abort word 0");
  EXPECT_EXIT(EnumeratePast({3, 1, 2}), testing::ExitedWithCode(16),
              "last 3\nRAISE EndOfEnumeration");
  EXPECT_EXIT(EnumeratePast({}), testing::ExitedWithCode(16), "RAISE EndOfEnumeration");
}

TEST(Sets, DestroyAndFreeGiveEveryBlockBack) {
  Prepare();
  // The level is measured once, before all rounds, so a block lost in one round would still show
  // in the next.
  uint32_t before = gGeneralPool.allocated;
  for (int round = 0; round < 3; round++) {
    Set s;
    // The multiplier is odd, so modulo 2^32 it maps different v to different values: 20000
    // distinct values in scattered order.
    for (uint32_t v = 0; v < 20000; v++) s.Add(v * 2654435761u);
    // A leaf holds at most seven values in a 32-byte block, so 20000 values need more than 20000 /
    // 7 * 32 = 91424 bytes.
    EXPECT_GT(gGeneralPool.allocated, before + 20000 / 7 * 32);
    // Destroy empties the set but keeps its root, so Size still works and a second destroy of the
    // now empty set is allowed. Only Free gives the root back.
    Exec(HGSet4Destroy, s.root, s.root);
    EXPECT_EQ(0u, s.Size());
    Exec(RTSSet4Destroy, s.root, s.root);
    s.Free();
    EXPECT_EQ(before, gGeneralPool.allocated) << "round " << round;
  }
}

DWORD WINAPI ReleaseLater(void *root) {
  Sleep(50);
  // The header word is one below the root. The bit is cleared atomically because the adding thread
  // works on the same word at the same time, and the mask leaves the pool and field bits alone.
  __atomic_and_fetch(static_cast<uint32_t *>(root) - 1, ~uint32_t(SET_LOCK_BIT), __ATOMIC_SEQ_CST);
  return 0;
}

TEST(Sets, TheLockTakenAndReleasedAndWaitedFor) {
  Set s;
  for (uint32_t v = 0; v < 100; v++) s.Add(v);
  uint32_t retries = gBtreeStatistics.retries;
  EXPECT_EQ(0u, s.Header() & SET_LOCK_BIT);
  // Held by another thread for a while: the routine backs off, counts and then goes on.
  W(s.root)[-1] |= SET_LOCK_BIT;
  // The lock bit is set before the thread exists, so the release cannot come first. The 50 ms of
  // sleep give Add time to find the lock held and count a retry.
  HANDLE releaser = CreateThread(nullptr, 0, ReleaseLater, W(s.root), 0, nullptr);
  EXPECT_EQ(0u, s.Add(1000));
  WaitForSingleObject(releaser, INFINITE);
  CloseHandle(releaser);
  EXPECT_GT(gBtreeStatistics.retries, retries);
  EXPECT_TRUE(s.Member(1000));
  EXPECT_EQ(0u, s.Header() & SET_LOCK_BIT);
  s.Free();
}

// Random adds and deletes over a range narrow enough that both often find the value; after
// every 1000 steps the set is enumerated, sized, checked by the sanity check and probed.
TEST(Sets, HundredThousandRandomStepsAgainstAReferenceSet) {
  struct Range { uint32_t base, span; };
  // The second range ends exactly at 0xFFFFFFFF (0xFFFFF000 + 4095). In the third, the span
  // 0xFFFFFFFF means the raw random number, since a remainder by it could never be 0xFFFFFFFF.
  for (Range range : {Range{0, 3000}, Range{0xFFFFF000u, 4096}, Range{0, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(range.base);
    Set s;
    std::set<uint32_t> model;
    std::mt19937 random(range.base + 99);
    for (int step = 1; step <= 100000; step++) {
      uint32_t v = range.base + (range.span == 0xFFFFFFFFu ? random() : random() % range.span);
      // Phases of growth and of shrinking, so that both splits and merges run deep.
      bool add = (step / 7000) % 2 == 0 ? random() % 4 != 0 : random() % 4 == 0;
      // Steps 1 to 6999 add three times in four, steps 7000 to 13999 add once in four, and so on
      // in turn.
      if (add) {
        // The reference set is changed in the same statement, and its answer is turned into the
        // routine's: a real insertion expects 0, a duplicate 1.
        ASSERT_EQ(model.insert(v).second ? 0u : 1u, s.Add(v)) << step;
      } else {
        ASSERT_EQ(model.erase(v) ? 0u : 1u, s.Delete(v)) << step;
      }
      if (step % 1000 == 0) {
        ASSERT_EQ(model.size(), s.Size()) << step;
        ASSERT_EQ(std::vector<uint32_t>(model.begin(), model.end()), s.Values()) << step;
        s.Check();
        for (int probe = 0; probe < 20; probe++) {
          // With the full range the probes stay below 5000, where they mostly miss. In the two
          // narrow ranges they cover the whole span and hit often.
          uint32_t p = range.base + random() % std::min(range.span, 5000u);
          ASSERT_EQ(model.count(p) == 1, s.Member(p)) << step;
        }
      }
    }
    // Down to empty, then the same set again.
    for (uint32_t v : std::vector<uint32_t>(model.begin(), model.end())) ASSERT_EQ(0u, s.Delete(v));
    EXPECT_EQ(0u, s.Size());
    // Field 1 with word 0 zero is the state of a new set, so a tree emptied value by value has to
    // return to it before the refill.
    EXPECT_EQ(1u, s.Field());
    EXPECT_EQ(0u, W(s.root)[0]);
    for (uint32_t v = 0; v < 500; v++) s.Add(v);
    EXPECT_EQ(500u, s.Size());
    s.Check();
    s.Free();
  }
}

TEST(SetsDeathTest, TheSanityCheckReportsAnOutOfOrderLeaf) {
  // Word 2 of the root is its second child. Copying the leaf's first value over its second makes
  // two equal neighbours, so the order the check demands is strict. The report goes to stdout,
  // hence the redirection to the stream that death tests read.
  EXPECT_EXIT(
      {
        StdoutToStderr();
        Set s;
        for (uint32_t v = 1; v <= 12; v++) s.Add(v * 10);
        uint32_t leaf = W(s.root)[2];
        W(leaf)[1] = W(leaf)[0];
        s.Check();
      },
      testing::ExitedWithCode(17), "Internal Failure: BTree Sanity Check failure: leaf tree unordered at");
  // The eighth value splits the leaf and leaves 10 to 40 on the left, so values in the second leaf
  // must exceed 40. The message prints that bound in hexadecimal as 28.
  EXPECT_EXIT(
      {
        StdoutToStderr();
        Set s;
        for (uint32_t v = 1; v <= 12; v++) s.Add(v * 10);
        uint32_t leaf = W(s.root)[2];
        W(leaf)[0] = 5;
        s.Check();
      },
      testing::ExitedWithCode(17), "first element \\(5\\) less or equal to MinValue \\(28\\)");
}

// The values are printed in hexadecimal and in ascending order, whatever the order of insertion.
// The flush is needed because _Exit need not write out stdout.
TEST(SetsDeathTest, TheDumpOfSmallSets) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        Set s;
        RTSTestFn(&s.root);
        s.Add(0x1A);
        s.Add(2);
        RTSTestFn(&s.root);
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^\nEMPTY:\nLEAF:2 1a $");
  // Block addresses differ between runs, so the pattern accepts any word in the brackets.
  EXPECT_EXIT(
      {
        StdoutToStderr();
        Set s;
        for (uint32_t v = 1; v <= 8; v++) s.Add(v);
        RTSTestFn(&s.root);
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^\nINTERIOR:\\[\\w+\\] 4 \\[\\w+\\] ffffffff \n   LEAF:1 2 3 4 \n   LEAF:5 6 7 8 $");
}

// The set's header bits are the low bits of the pool address, which every pool record leaves
// at 00100: the general pool and sub-pools alike.
TEST(Sets, BlocksFromTheGeneralPoolAndFromASubPool) {
  Prepare();
  EXPECT_EQ(4u, A(&gGeneralPool) & 31);
  PoolRecord *sub = RTSC_NewPool(4096, &gGeneralPool);
  EXPECT_EQ(4u, A(sub) & 31);
  // A new set takes its root from the pool named by this word of the grain, so changing it
  // redirects the allocation.
  uint32_t *poolWord = reinterpret_cast<uint32_t *>(Prepare().grain + GR_POOL);
  *poolWord = A(sub);
  {
    Set s;
    for (uint32_t v = 0; v < 300; v++) s.Add(v * 3);
    // The five low bits of the header belong to the set. They are masked off, and the 4 that each
    // pool address ends in is added back to recover the address.
    EXPECT_EQ(A(sub), (s.Header() & ~31u) + 4) << "the root comes from the grain's current pool";
    EXPECT_EQ(300u, s.Size());
    s.Check();
    s.Free();
  }
  *poolWord = A(&gGeneralPool);
  // By now the set has been freed and the grain points at the general pool again. Released
  // earlier, the sub-pool would still be the source of new blocks.
  RTSC_ReleasePool(sub);
}

}  // namespace
