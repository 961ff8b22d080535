// The block allocators and compiled code's entry and exit sequences, class by class.
#include <gtest/gtest.h>
#include <cstring>
#include "MemoryTestSupport.h"

using namespace memtest;

namespace {

constexpr uint32_t kGrainSentinelEbx = 0xB0B0B0B0;
const HarnessRegs kSentinels{0x11111111, kGrainSentinelEbx, 0x33333333, 0x44444444,
                             0x55555555, 0x66666666, 0x77777777};

uint32_t &W(uint32_t address, uint32_t word = 0) {
  return reinterpret_cast<uint32_t *>(address)[word];
}
uint32_t GrainAddress() { return reinterpret_cast<uint32_t>(Prepare().grain); }
void *Generic(uint32_t k) { return AllocateBuddyTable[k]; }
void *AR(uint32_t k) { return HarnessARAllocators[k - SIZE_CLASS_MIN]; }

// A fresh start for one case: empty lists, no abort pending, clone exits counted from 0.
void Fresh() {
  Prepare();
  ClearThreadLists();
  ClearSharedLists();
  SetAbortWord(0);
  gHarnessCloneExits = 0;
}

// Registers a family keeps: the activation-record family all but ebp (and ebx after an
// excursion), the generic family ebp, edx, esi and edi.
void ExpectARKept(const HarnessCallRecord &r) {
  EXPECT_EQ(r.out.eax, r.in.eax);
  EXPECT_EQ(r.out.ecx, r.in.ecx);
  EXPECT_EQ(r.out.edx, r.in.edx);
  EXPECT_EQ(r.out.esi, r.in.esi);
  EXPECT_EQ(r.out.edi, r.in.edi);
  EXPECT_EQ(r.outEsp, GrainStackTop() - 4) << "only the return address is taken";
}
void ExpectGenericKept(const HarnessCallRecord &r) {
  EXPECT_EQ(r.out.ebp, r.in.ebp);
  EXPECT_EQ(r.out.edx, r.in.edx);
  EXPECT_EQ(r.out.esi, r.in.esi);
  EXPECT_EQ(r.out.edi, r.in.edi);
  EXPECT_EQ(r.outEsp, GrainStackTop() - 4);
}

HarnessRegs ARIn() {
  HarnessRegs in = kSentinels;
  in.ebp = 0;  // the entry sequence clears ebp before the call
  return in;
}

}  // namespace

// A warm list: compiled code's entry takes the head without a call, its exit pushes it back.
TEST(EntryExitSequence, WarmListEveryClass) {
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) {
    SCOPED_TRACE(k);
    Fresh();
    uint32_t a = AlignedBlock(6), b = AlignedBlock(6);
    W(a) = b;
    W(b) = 0;
    SetListHead(k, a);
    HarnessRegs in = kSentinels;
    in.ebp = 0xCAFE0000;
    in.eax = 0x1234;
    HarnessCallRecord r = Call(HarnessProcTable[k - SIZE_CLASS_MIN], in);
    EXPECT_EQ(gHarnessRecord, a);
    EXPECT_EQ(gHarnessHeadInBody, b);
    EXPECT_EQ(W(a, 1), 0x1234u) << "word 1 holds eax";
    EXPECT_EQ(ListHead(k), a) << "the record is back at the head";
    EXPECT_EQ(W(a), b);
    EXPECT_EQ(r.out.ebp, 0xCAFE0000u) << "the caller's record is restored";
    EXPECT_EQ(r.outEsp, GrainStackTop() - 4);
    EXPECT_EQ(gHarnessCloneExits, 0u);
  }
}

// Cold lists: the entry's slow path splits a block of the next class; the record comes back to
// the class's own list at the exit, on top of the split-off half.
TEST(EntryExitSequence, ColdListSplitsNextClass) {
  for (uint32_t k = SIZE_CLASS_MIN; k < SIZE_CLASS_MAX; k++) {
    SCOPED_TRACE(k);
    Fresh();
    SparseBlock big(k + 1 < 16 ? 16 : k + 1, k);
    SetListHead(k + 1, big.base);
    W(big.base) = 0;
    HarnessRegs in = kSentinels;
    in.ebp = 0xCAFE0000;
    Call(HarnessProcTable[k - SIZE_CLASS_MIN], in);
    uint32_t upper = big.base + (1u << k);
    EXPECT_EQ(gHarnessRecord, big.base);
    EXPECT_EQ(gHarnessHeadInBody, upper);
    EXPECT_EQ(ListHead(k + 1), 0u);
    EXPECT_EQ(ListHead(k), big.base);
    EXPECT_EQ(W(big.base), upper);
    EXPECT_EQ(W(upper), 0u);
  }
}

TEST(EntryExitSequence, ClassThirtyWithNothingLeftStops) {
  EXPECT_EXIT(
      {
        Fresh();
        Call(HarnessProcTable[SIZE_CLASS_MAX - SIZE_CLASS_MIN], kSentinels);
      },
      testing::ExitedWithCode(6), "STOP RTSARAllocationFailure eax=30 ");
}

// The shared list of the class gives the block: activation records get word 0 = 0, so that the
// caller's list stays empty; the generic family leaves the thread list alone.
TEST(SlowRoutines, SharedListFirstEveryClass) {
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) {
    SCOPED_TRACE(k);
    for (int family = 0; family < 2; family++) {
      Fresh();
      uint32_t a = AlignedBlock(6), b = AlignedBlock(6);
      W(a) = b;
      W(b) = 0;
      SetSharedHead(k, a);
      SetListHead(k + 1 <= SIZE_CLASS_MAX ? k + 1 : k, 0);
      if (family == 0) {
        HarnessCallRecord r = Call(AR(k), ARIn(), 0xCAFE0000);
        EXPECT_EQ(r.out.ebp, a);
        EXPECT_EQ(W(a), 0u);
        ExpectARKept(r);
      } else {
        HarnessCallRecord r = Call(Generic(k), kSentinels);
        EXPECT_EQ(r.out.eax, a);
        ExpectGenericKept(r);
      }
      EXPECT_EQ(SharedHead(k), b);
      EXPECT_EQ(ListHead(k), 0u);
    }
  }
}

// A block of class k + 1 in the thread list is split without leaving the grain stack.
TEST(SlowRoutines, SplitOfNextClassEveryClass) {
  for (uint32_t k = SIZE_CLASS_MIN; k < SIZE_CLASS_MAX; k++) {
    SCOPED_TRACE(k);
    for (int family = 0; family < 2; family++) {
      Fresh();
      SparseBlock big(k + 1 < 16 ? 16 : k + 1, k);
      uint32_t next = AlignedBlock(6);
      W(big.base) = next;
      SetListHead(k + 1, big.base);
      SetSlot(TLS_INDEX_TOS, 0);
      uint32_t upper = big.base + (1u << k);
      if (family == 0) {
        HarnessCallRecord r = Call(AR(k), ARIn(), 0xCAFE0000);
        EXPECT_EQ(r.out.ebp, big.base);
        EXPECT_EQ(W(big.base), upper) << "word 0 is the caller's new head";
        EXPECT_EQ(ListHead(k), 0u) << "the caller stores the head";
        ExpectARKept(r);
      } else {
        HarnessCallRecord r = Call(Generic(k), kSentinels);
        EXPECT_EQ(r.out.eax, big.base);
        EXPECT_EQ(ListHead(k), upper);
        ExpectGenericKept(r);
      }
      EXPECT_EQ(W(upper), 0u);
      EXPECT_EQ(ListHead(k + 1), next);
      EXPECT_EQ(Slot(TLS_INDEX_TOS), 0u) << "no excursion to the native stack";
    }
  }
}

// A block two classes up: the slow routine goes to the native stack, the inner step of k + 1
// splits once, the slow routine splits again; ebx comes back as the current grain.  With an
// abort pending, or a child's exception recorded without one (0x150), the routine leaves through
// the clone's exit (counted by the stand-in).
TEST(SlowRoutines, ExcursionTwoClassesUpEveryClass) {
  for (uint32_t k = SIZE_CLASS_MIN; k + 2 <= SIZE_CLASS_MAX; k++) {
    for (uint32_t abort : {0u, 4u, 0x150u}) {
      for (int family = 0; family < 2; family++) {
        SCOPED_TRACE(testing::Message() << "k=" << k << " abort=" << abort << " family=" << family);
        Fresh();
        SetAbortWord(abort);
        SparseBlock big(k + 2 < 16 ? 16 : k + 2, k);
        W(big.base) = 0;
        SetListHead(k + 2, big.base);
        uint32_t mid = big.base + (1u << (k + 1)), upper = big.base + (1u << k);
        if (family == 0) {
          HarnessCallRecord r = Call(AR(k), ARIn(), 0xCAFE0000);
          EXPECT_EQ(r.out.ebp, big.base);
          EXPECT_EQ(W(big.base), upper);
          EXPECT_EQ(ListHead(k), 0u);
          EXPECT_EQ(r.out.ebx, GrainAddress());
          ExpectARKept(r);
          // The word on top of the grain stack during the excursion held the caller's record.
          EXPECT_EQ(W(Slot(TLS_INDEX_TOS)), 0xCAFE0000u);
        } else {
          HarnessCallRecord r = Call(Generic(k), kSentinels);
          EXPECT_EQ(r.out.eax, big.base);
          EXPECT_EQ(ListHead(k), upper);
          EXPECT_EQ(r.out.ebx, GrainAddress());
          ExpectGenericKept(r);
          EXPECT_EQ(W(Slot(TLS_INDEX_TOS)), kSentinels.ebp);
        }
        EXPECT_EQ(Slot(TLS_INDEX_TOS), GrainStackTop() - (family == 0 ? 16 : 12));
        EXPECT_EQ(ListHead(k + 1), mid);
        EXPECT_EQ(W(mid), 0u);
        EXPECT_EQ(ListHead(k + 2), 0u);
        EXPECT_EQ(gHarnessCloneExits, abort ? 1u : 0u);
      }
    }
  }
}

// An abort pending does not change a return that involved no excursion.
TEST(SlowRoutines, NoCloneExitWithoutExcursion) {
  Fresh();
  SetAbortWord(4);
  SparseBlock big(16, 8);
  W(big.base) = 0;
  SetListHead(9, big.base);
  Call(AR(8), ARIn(), 0);
  SetListHead(9, 0);
  uint32_t a = AlignedBlock(8);
  W(a) = 0;
  SetSharedHead(8, a);
  Call(Generic(8), kSentinels);
  EXPECT_EQ(gHarnessCloneExits, 0u);
}

// An 8-byte request with a block of class 12 walks up one class per step and splits on the way
// down: each list of classes 3 to 11 holds exactly one block afterwards.
TEST(SlowRoutines, EightBytesFromClassTwelve) {
  for (int family = 0; family < 2; family++) {
    SCOPED_TRACE(family);
    Fresh();
    uint32_t big = AlignedBlock(12);
    W(big) = 0;
    SetListHead(12, big);
    if (family == 0) {
      HarnessCallRecord r = Call(AR(3), ARIn(), 0);
      EXPECT_EQ(r.out.ebp, big);
      EXPECT_EQ(W(big), big + 8);
      SetListHead(3, W(big));
    } else {
      HarnessCallRecord r = Call(Generic(3), kSentinels);
      EXPECT_EQ(r.out.eax, big);
    }
    for (uint32_t j = 3; j <= 11; j++) {
      SCOPED_TRACE(j);
      EXPECT_EQ(ListHead(j), big + (1u << j));
      EXPECT_EQ(W(ListHead(j)), 0u) << "exactly one block";
    }
    EXPECT_EQ(ListHead(12), 0u);
  }
}

// Class 20 with a block in the thread list of class 25 splits it down, one block in each of the
// lists 20 to 24, without the standard heap.
TEST(SlowRoutines, ClassTwentyFromClassTwentyFive) {
  for (int family = 0; family < 2; family++) {
    SCOPED_TRACE(family);
    Fresh();
    SparseBlock big(25, 20);
    W(big.base) = 0;
    SetListHead(25, big.base);
    if (family == 0) {
      HarnessCallRecord r = Call(AR(20), ARIn(), 0);
      EXPECT_EQ(r.out.ebp, big.base);
      SetListHead(20, W(big.base));
    } else {
      EXPECT_EQ(Call(Generic(20), kSentinels).out.eax, big.base);
    }
    for (uint32_t j = 20; j <= 24; j++) EXPECT_EQ(ListHead(j), big.base + (1u << j)) << j;
    EXPECT_EQ(ListHead(25), 0u);
    for (uint32_t j = 3; j < 20; j++) EXPECT_EQ(SharedHead(j), 0u) << "no heap block: " << j;
  }
}

// Classes 20 to 24 with nothing in the thread lists: a fresh block from the standard heap, whole
// (the thread list stays empty), even when the shared list of the next class has a block; the
// heap block's slack goes to the shared lists as aligned pieces.
TEST(Bridge, FreshHeapBlockEveryBridgeClassInProcess) {
  for (uint32_t k = 20; k <= 24; k++) {
    for (int family = 0; family < 2; family++) {
      SCOPED_TRACE(testing::Message() << "k=" << k << " family=" << family);
      Fresh();
      uint32_t decoy = AlignedBlock(6);
      W(decoy) = 0;
      SetSharedHead(k + 1, decoy);
      uint32_t block;
      if (family == 0) {
        HarnessCallRecord r = Call(AR(k), ARIn(), 0xCAFE0000);
        block = r.out.ebp;
        EXPECT_EQ(W(block), 0u);
        ExpectARKept(r);
        EXPECT_EQ(r.out.ebx, GrainAddress());
      } else {
        HarnessCallRecord r = Call(Generic(k), kSentinels);
        block = r.out.eax;
        EXPECT_EQ(W(block), 0u);
        ExpectGenericKept(r);
        EXPECT_EQ(r.out.ebx, GrainAddress());
      }
      EXPECT_EQ(block & ((1u << k) - 1), 0u) << "aligned to its size";
      EXPECT_EQ(ListHead(k), 0u);
      EXPECT_EQ(SharedHead(k + 1), decoy) << "the larger shared list is not consulted";
      EXPECT_TRUE(RTSC_IsDynamicDataPage(block));
      uint64_t slack = 0;
      for (uint32_t j = 3; j < k; j++) {
        for (uint32_t p = SharedHead(j); p != 0; p = W(p)) {
          EXPECT_EQ(p & ((1u << j) - 1), 0u) << "piece of class " << j << " aligned";
          EXPECT_TRUE(p + (1u << j) <= block || p >= block + (1u << k)) << "outside the block";
          slack += 1u << j;
        }
      }
      EXPECT_GT(slack, (1u << k) - 64) << "head and tail together are 2^k, less sub-8 remnants";
      EXPECT_LE(slack, 1u << k);
    }
  }
}

// The larger bridge classes each in a process of their own, whose heap is then given back.
TEST(Bridge, LargeBridgeClassesInSubprocess) {
  for (uint32_t k = 25; k <= 28; k++) {
    SCOPED_TRACE(k);
    EXPECT_EXIT(
        {
          Fresh();
          HarnessCallRecord r = Call(AR(k), ARIn(), 0);
          MEM_CHECK(r.out.ebp != 0 && (r.out.ebp & ((1u << k) - 1)) == 0);
          MEM_CHECK(ListHead(k) == 0);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// With the address space used up the standard heap refuses the bridge: the run ends with the
// internal-failure report of the requested class.
void ExhaustAddressSpace() {
  for (SIZE_T size = SIZE_T(1) << 28; size >= 65536; size >>= 1)
    while (VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
    }
}

TEST(Bridge, HeapRefusal) {
  for (int family = 0; family < 2; family++) {
    SCOPED_TRACE(family);
    EXPECT_EXIT(
        {
          Fresh();
          StdoutToStderr();
          ExhaustAddressSpace();
          if (family == 0)
            Call(AR(22), ARIn(), 0);
          else
            Call(Generic(22), kSentinels);
        },
        testing::ExitedWithCode(17),
        "Internal Failure: Failed to allocate from general pool: 2\\^22\n\nDISASTER: "
        "RTSC_AllocateActivationRecord2\n");
  }
}

TEST(ClassThirty, SharedBlockOrStop) {
  Fresh();
  uint32_t a = AlignedBlock(6);
  W(a) = 0;
  SetSharedHead(30, a);
  EXPECT_EQ(Call(Generic(30), kSentinels).out.eax, a);
  EXPECT_EXIT(
      {
        Fresh();
        Call(Generic(30), kSentinels);
      },
      testing::ExitedWithCode(6), "STOP RTSStorageAllocationFailure eax=30 ");
  EXPECT_EXIT(
      {
        Fresh();
        Call(AR(30), ARIn(), 0);
      },
      testing::ExitedWithCode(6), "STOP RTSARAllocationFailure eax=30 ");
}

TEST(AllocateBuddyTable, EntriesByLog2) {
  extern void *RTSAllocateBuddy104 asm("_RTSAllocateBuddy104");
  for (uint32_t i = 0; i <= 3; i++) EXPECT_EQ(AllocateBuddyTable[i], &RTSAllocateBuddy104) << i;
  // Entry k leads to the routine of class k: it serves a block from that class's shared list.
  for (uint32_t k = 4; k <= SIZE_CLASS_MAX; k++) {
    SCOPED_TRACE(k);
    Fresh();
    uint32_t a = AlignedBlock(6);
    W(a) = 0;
    SetSharedHead(k, a);
    EXPECT_EQ(Call(AllocateBuddyTable[k], kSentinels).out.eax, a);
    EXPECT_EQ(SharedHead(k), 0u);
  }
}
