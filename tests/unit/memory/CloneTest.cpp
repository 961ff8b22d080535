// Each allocator clone is its master byte for byte, except at the marked places: the clone
// exits and the displacements of jumps and calls that leave the region.
#include <gtest/gtest.h>
#include <cstring>
#include "MemoryTestSupport.h"
#include "loader/RTSLoader.h"

extern "C" {
// Declared as arrays, so that each name stands for the address of its label and two of them can be
// subtracted.
extern const uint8_t RTSBuddyAllocatorStart[], RTSBuddyAllocatorEnd[];
extern const uint8_t CLONE_RTSBuddyAllocatorStart[], CLONE_RTSBuddyAllocatorEnd[];
extern const uint8_t RTSARBuddyAllocatorStart[], RTSARBuddyAllocatorEnd[];
extern const uint8_t CLONE_RTSARBuddyAllocatorStart[], CLONE_RTSARBuddyAllocatorEnd[];
extern const uint32_t RTSBuddyAllocatorMarks[], RTSARBuddyAllocatorMarks[];
extern const uint8_t RTSCloneExitReturn[];
}

namespace {

// Both end pointers lie one past the last byte. The marks are pairs of kind and address in the
// master, closed by a pair whose kind is 0.
struct Region {
  const char *name;
  const uint8_t *start, *end, *cloneStart, *cloneEnd;
  const uint32_t *marks;
};

int32_t Rel32(const uint8_t *p) {
  // Copied bytewise because a displacement inside code need not be aligned.
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void CompareRegion(const Region &r) {
  SCOPED_TRACE(r.name);
  size_t n = r.end - r.start;
  ASSERT_EQ(size_t(r.cloneEnd - r.cloneStart), n);
  // Keeps an empty or truncated region from passing as equal.
  ASSERT_GT(n, 1000u);
  int32_t d = r.cloneStart - r.start;
  std::vector<bool> marked(n, false);
  int exits = 0, outward = 0;
  for (const uint32_t *m = r.marks; m[0] != 0; m += 2) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(m[1]);
    ASSERT_TRUE(at >= r.start && at < r.end);
    size_t off = at - r.start;
    if (m[0] == 1) {
      exits++;
      // The master's return is padded to five bytes, the length of the clone's E9 jump, so that
      // all later offsets agree.
      const uint8_t trap[5] = {0xC3, 0xCC, 0xCC, 0xCC, 0xCC};
      EXPECT_EQ(std::memcmp(at, trap, 5), 0) << "master: return and four trap bytes at " << off;
      const uint8_t *c = at + d;
      EXPECT_EQ(c[0], 0xE9) << off;
      // A relative jump counts from the next instruction, five bytes after its opcode.
      EXPECT_EQ(c + 5 + Rel32(c + 1), RTSCloneExitReturn) << "clone exit at " << off;
      for (int i = 0; i < 5; i++) marked[off + i] = true;
    } else {
      outward++;
      // Same target from both copies: the clone's displacement is smaller by the distance.
      EXPECT_EQ(Rel32(at + d), Rel32(at) - d) << "displacement at " << off;
      for (int i = 0; i < 4; i++) marked[off + i] = true;
    }
  }
  EXPECT_GT(exits, 20);
  EXPECT_GT(outward, exits);
  size_t differing = 0;
  for (size_t i = 0; i < n; i++)
    if (!marked[i] && r.start[i] != r.cloneStart[i]) {
      // Only the first five differences are reported singly; the count goes on.
      if (differing++ < 5) ADD_FAILURE() << "unmarked difference at offset " << i;
    }
  EXPECT_EQ(differing, 0u);
}

}  // namespace

TEST(AllocatorClones, MasterAndCloneAgreeByteForByte) {
  CompareRegion({"generic", RTSBuddyAllocatorStart, RTSBuddyAllocatorEnd, CLONE_RTSBuddyAllocatorStart,
                 CLONE_RTSBuddyAllocatorEnd, RTSBuddyAllocatorMarks});
  CompareRegion({"activation records", RTSARBuddyAllocatorStart, RTSARBuddyAllocatorEnd,
                 CLONE_RTSARBuddyAllocatorStart, CLONE_RTSARBuddyAllocatorEnd, RTSARBuddyAllocatorMarks});
}

TEST(AllocatorClones, LoaderCheckPasses) {
  EXPECT_EXIT(
      {
        CheckAllocatorClones();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}
