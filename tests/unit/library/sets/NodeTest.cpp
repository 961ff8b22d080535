// Hypergraph nodes: a fresh exact block, the reference checks of the freeing routine in their
// order, the destroyed-value fill, and the float fields in both directions.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include "MemoryTestSupport.h"

using namespace memtest;

extern "C" {
// These have C names but no C signature: the tests pass only their addresses to Call, which loads
// the arguments into registers. Calling one directly would leave its inputs undefined.
void HGNodeNew();
void HGNodeFree();
void HGNodeFreeAndInvalidate();
void HGGetFloat();
void HGSetFloat();
extern uint32_t gLoadedCodeStart, gLoadedCodeEnd;
// Death tests match stderr, so the text is flushed by hand before _Exit, which need not write out
// buffered output. Status 15 tells a stop apart from a routine that returned.
[[noreturn]] void NodeStopReached(const char *name, uint32_t eax) {
  std::fprintf(stderr, "STOP %s eax=%x\n", name, eax);
  std::fflush(stderr);
  std::_Exit(15);
}
}

namespace {

// The cast compiles only where a pointer has 32 bits, which the register images and node words
// rely on as well.
uint32_t A(const void *p) { return reinterpret_cast<uint32_t>(p); }
uint32_t *W(uint32_t address) { return reinterpret_cast<uint32_t *>(address); }

// ebx carries the grain's address in and has to come back unchanged. The abort word has to be zero
// afterwards, so a caller clears it first, as NewNode does.
HarnessCallRecord Exec(void (*routine)(), uint32_t eax, uint32_t edi, uint32_t edx = 0) {
  Env &env = Prepare();
  HarnessRegs in{eax, A(env.grain), 0, edx, 0, edi, 0x00077770};
  HarnessCallRecord r = Call(reinterpret_cast<void *>(routine), in);
  EXPECT_EQ(A(env.grain), r.out.ebx);
  EXPECT_EQ(0u, AbortWord());
  return r;
}

// A record laid out as compiled code does: its word at 0x28 names the node's pool.
uint32_t gRecord[16];
// Returns a node ready to be freed: word 1 points at gRecord, through which the freeing routine
// finds the pool, and word 2 is zero. The kind tests change that last word to provoke their stop.
uint32_t NewNode(uint32_t size) {
  SetAbortWord(0);
  gRecord[0x28 / 4] = A(&gGeneralPool);
  uint32_t cell = 0;
  Exec(HGNodeNew, size, A(&cell));
  W(cell)[1] = A(gRecord);
  W(cell)[2] = 0;
  return cell;
}

TEST(Nodes, NewGivesAFreshExactBlockAndFreeTakesItBack) {
  uint32_t cell = 0;
  Prepare();
  Exec(HGNodeNew, 64, A(&cell));
  ASSERT_NE(0u, cell);
  EXPECT_EQ(0u, cell % 64);
  const uint32_t *w = W(cell);
  EXPECT_EQ(0u, w[0]);
  // A 64-byte node has 16 words. Word 8, at byte offset 32, starts as 2 and the others as zero.
  for (int i = 1; i < 16; i++) EXPECT_EQ(i == 8 ? 2u : 0u, w[i]) << i;
  W(cell)[1] = A(gRecord);
  gRecord[0x28 / 4] = A(&gGeneralPool);
  uint32_t node = cell;
  W(cell)[2] = 0;
  Exec(HGNodeFree, 64, A(&cell));
  EXPECT_EQ(0u, cell);
  // Setting bit 0 on both sides leaves that bit out of the comparison, so the word may carry it or
  // not.
  EXPECT_EQ(A(&gGeneralPool) | 1u, W(node)[0] | 1u) << "word 0 names the pool";
  EXPECT_EQ(node, NewNode(64)) << "the block is reused";
}

TEST(Nodes, FreeAndInvalidateFillsTheNodeAndClearsTheCell) {
  gLoadedCodeStart = 0x00400000;
  gLoadedCodeEnd = 0x00410000;
  // 128 bytes are 32 words, which is the upper bound of the loop over the fill below.
  uint32_t node = NewNode(128);
  uint32_t cell = node;
  Exec(HGNodeFreeAndInvalidate, 128, A(&cell));
  EXPECT_EQ(0u, cell);
  // Words 1 to 3 of a free block hold the pool's own list links.
  for (int i = 4; i < 32; i++) EXPECT_EQ(0xFFFEFEFEu, W(node)[i]) << i;
}

// For "offset", "kind", "twice" and "deadpool" the name selects a setup in FreeReference and the
// value is overwritten, so renaming one of them here must be matched there. The stop text is used
// as a regular expression.
struct RefCase { const char *name; uint32_t value; const char *stop; };

void FreeReference(const RefCase &c) {
  // The "static" case uses 0x00400020, which is 0x20 bytes above this start and so inside the
  // range.
  gLoadedCodeStart = 0x00400000;
  gLoadedCodeEnd = 0x00410000;
  uint32_t node = NewNode(64);
  uint32_t cell = c.value;
  // Points 16 bytes into a live node, so the address is in the heap but is not the start of a
  // block.
  if (std::strcmp(c.name, "offset") == 0) cell = node + 16;
  if (std::strcmp(c.name, "kind") == 0) {
    W(node)[2] = 2;
    cell = node;
  }
  if (std::strcmp(c.name, "twice") == 0) {
    cell = node;
    // The first call clears the cell, so the old address is put back afterwards to make a stale
    // reference to a block already freed.
    Exec(HGNodeFreeAndInvalidate, 64, A(&cell));
    cell = node;
  }
  if (std::strcmp(c.name, "deadpool") == 0) {
    // Zero-filled static memory stands where a pool should be. The node itself was made from the
    // real pool, so only the record's pool word is wrong.
    static uint32_t deadPool[64];
    gRecord[0x28 / 4] = A(deadPool);
    cell = node;
  }
  Exec(HGNodeFreeAndInvalidate, 64, A(&cell));
  // Reached only when the routine returns. Status 0 then fails the death test, which expects 15.
  std::fprintf(stderr, "no stop\n");
  std::_Exit(0);
}

class NodeReferenceDeathTest : public testing::TestWithParam<RefCase> {};

// The body runs in a child process, so the changes it makes to gRecord and the code range do not
// reach later tests.
TEST_P(NodeReferenceDeathTest, StopsInTheCheckOrder) {
  const RefCase &c = GetParam();
  EXPECT_EXIT(FreeReference(c), testing::ExitedWithCode(15), c.stop);
}

// 0xFFFEFEFE is the word that the invalidating routine fills nodes with, so a reference taken from
// a destroyed node ends in the high stop. The names also become test name suffixes and must stay
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeReferenceDeathTest,
    testing::Values(RefCase{"void", 0, "STOP RTSIllegalReferenceLowError eax=0\n"},
                    RefCase{"uninitialized", 9, "STOP RTSIllegalReferenceLowError eax=9\n"},
                    RefCase{"small", 0x1FFFF, "STOP RTSIllegalReferenceLowError eax=1ffff\n"},
                    RefCase{"static", 0x00400020, "STOP RTSNondynamicReferenceStop"},
                    RefCase{"destroyed", 0xFFFEFEFE, "STOP RTSHighReferenceStop eax=fffefefe\n"},
                    RefCase{"high", 0xFFFFFFF0, "STOP RTSHighReferenceStop eax=fffffff0\n"},
                    RefCase{"offset", 0, "STOP RTSBadReferenceStop"},
                    RefCase{"kind", 0, "STOP RTSNonHypergraphNodeError"},
                    RefCase{"twice", 0, "STOP RTSNondynamicReferenceStop"},
                    RefCase{"deadpool", 0, "STOP RTSNondynamicReferenceStop"}),
    [](const testing::TestParamInfo<RefCase> &info) { return std::string(info.param.name); });

TEST(NodesDeathTest, FreeChecksTheNodeKindToo) {
  EXPECT_EXIT(
      {
        uint32_t node = NewNode(32);
        W(node)[2] = 0x10;
        uint32_t cell = node;
        Exec(HGNodeFree, 32, A(&cell));
      },
      testing::ExitedWithCode(15), "STOP RTSNonHypergraphNodeError");
}

// ---- float fields -----------------------------------------------------------------------------

double GetFloat(uint32_t bits) {
  uint32_t record[4] = {0, bits, 0, 0};
  HarnessCallRecord r = Exec(HGGetFloat, A(record), 0);
  // The double comes back with its high half in eax and its low half in edx. For 1.0f, bits
  // 0x3F800000, that is eax 0x3FF00000 and edx 0.
  uint64_t d = uint64_t(r.out.eax) << 32 | r.out.edx;
  double x;
  std::memcpy(&x, &d, 8);
  return x;
}
uint32_t SetFloat(double x, uint32_t *stored) {
  uint64_t d;
  std::memcpy(&d, &x, 8);
  uint32_t record[4] = {0, 0, 0xDEADBEEF, 0};
  // The value goes in as eax:edx and the record in edi. The routine reads no count: eax returns 1
  // for a stored value and 0 for one out of range.
  HarnessCallRecord r = Exec(HGSetFloat, uint32_t(d >> 32), A(record), uint32_t(d));
  *stored = record[2];
  return r.out.eax;
}

TEST(NodeFloats, EveryPatternWidensExactlyAndWithoutATrap) {
  const uint32_t patterns[] = {0x00000000, 0x80000000, 0x3F800000, 0xC0490FDB, 0x04C4B400,
                               0x08000000, 0x00000001, 0x807FFFFF, 0x00400000, 0x7F7FFFFF,
                               0x7F800000, 0xFF800000, 0x7FC00000, 0x7FA00000, 0x00012345};
  for (uint32_t p : patterns) {
    float f;
    std::memcpy(&f, &p, 4);
    double got = GetFloat(p);
    // A NaN equals nothing, so its bits are compared. The 23 fraction bits must arrive shifted by
    // 52 - 23 = 29: 0x7FA00000 gives fraction 2^50 with the quiet bit, 2^51, still clear.
    if (std::isnan(f)) {
      uint64_t bits;
      std::memcpy(&bits, &got, 8);
      EXPECT_EQ(0x7FF0000000000000ull, bits & 0x7FF0000000000000ull) << std::hex << p;
      EXPECT_EQ(uint64_t(p & 0x7FFFFF) << 29, bits & 0xFFFFFFFFFFFFFull) << std::hex << p;
    } else {
      EXPECT_EQ(double(f), got) << std::hex << p;
      // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(f), std::signbit(got));
    }
  }
  // Samples the subnormal floats, whose exponent bits are all zero. The odd step varies the low
  // bits too.
  for (uint32_t p = 1; p < 0x800000; p += 4099) {
    float f;
    std::memcpy(&f, &p, 4);
    ASSERT_EQ(double(f), GetFloat(p)) << std::hex << p;
  }
}

TEST(NodeFloats, StoredValuesRoundToNearestAndComeBack) {
  // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216. -1e-45
  // rounds to the smallest negative subnormal, and infinity counts as storable.
  const double values[] = {0.0, -0.0, 1.0, -2.5, 3.14159265358979, 1e-40, 1e38, -1e-45,
                           std::numeric_limits<double>::infinity(), 0.1, 16777217.0};
  for (double x : values) {
    uint32_t stored;
    EXPECT_EQ(1u, SetFloat(x, &stored)) << x;
    float expected = float(x);
    uint32_t bits;
    std::memcpy(&bits, &expected, 4);
    EXPECT_EQ(bits, stored) << x;
    EXPECT_EQ(double(expected), GetFloat(stored)) << x;
  }
  uint32_t stored;
  EXPECT_EQ(1u, SetFloat(std::numeric_limits<double>::quiet_NaN(), &stored));
  EXPECT_TRUE(std::isnan(GetFloat(stored)));
  // Beyond the float range: the marker, which reads back as a NaN that no stored value gives.
  for (double x : {1e39, -1e300, 3.5e38}) {
    // 3.5e38 lies just above the largest float, about 3.403e38. Infinity is stored as itself, so
    // the marker stands for finite values that do not fit.
    EXPECT_EQ(0u, SetFloat(x, &stored)) << x;
    EXPECT_EQ(0x7FA00000u, stored);
    EXPECT_TRUE(std::isnan(GetFloat(stored)));
  }
}

}  // namespace
