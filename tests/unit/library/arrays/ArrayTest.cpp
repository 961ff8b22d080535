// The block move, the stack-array reversals and the dynamic arrays over tables of cases:
// overlapping moves both ways, packed reversals, placement inline and in each block class,
// kept elements across bound changes, the element routines' calls, the stops and Out Of Memory.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>
#include "MemoryTestSupport.h"
#include "library/RTSArrayLayout.h"

using namespace memtest;

extern "C" {
// Declared without parameters because the arguments travel in registers. Exec fills a HarnessRegs
// by position and calls through the harness, so a direct C++ call to one of these would pass
// nothing.
void RTSMemoryMove();
void RTSReverseArrayTOS1();
void RTSReverseArrayTOS2();
void RTSReverseArrayTOS4();
void RTSReverseArrayTOS8();
void RTSReverseArrayTOSN();
void RTSDynamicArray1DInitializeEmpty();
void RTSDynamicArray1DAssignN();
void RTSDynamicArray1DMoveN();
void RTSDynamicArray1DResize1B();
void RTSDynamicArray1DResize2B();
void RTSDynamicArray1DResize1();
void RTSDynamicArray1DResize2();
void RTSDynamicArray1DResizeN();
void RTSDynamicArray1DResizeNP1();
void RTSDynamicArray1DResizeNInitialize();
void RTSDynamicArray1DResizeNInitializeP1();
void RTSDynamicArray1DDestroyN();
void RTSDynamicArray1W1DLowerBound0InitializeEmpty();
void RTSDynamicArray1W1DLowerBound1InitializeEmpty();
void RTSDynamicArray1W1DLowerBound0Destroy();
void RTSDynamicArray1W1DLowerBound1Destroy();
void RTSDynamicArray1W1DLowerBound0Resize1();
void RTSDynamicArray1W1DLowerBound1Resize1();
extern uint32_t RTSOutOfMemoryException;
// Pushes n words in order, runs the routine with the two register values and returns how many
// words are left, copied to out from the lowest address up. In the calls below ecx is the element
// count, and edx is the element size in bytes for RTSReverseArrayTOSN, otherwise 0.
uint32_t ReverseOnStack(void (*routine)(), const uint32_t *words, uint32_t n, uint32_t ecx,
                        uint32_t edx, uint32_t *out);
// Ends the process with code 15, which the death tests match together with the STOP text. _Exit
// runs no exit handlers, so the message is flushed by hand first.
[[noreturn]] void ArrayStopReached(const char *name) {
  std::fprintf(stderr, "STOP %s\n", name);
  std::fflush(stderr);
  std::_Exit(15);
}
// Prints the abort word next to the exception's name, so a death test can check the state at the
// moment of the raise as well as which exception it was. Code 16 keeps a raise apart from a stop.
[[noreturn]] void ArrayRaiseReached(uint32_t *descriptor, uint32_t abortWord) {
  std::fprintf(stderr, "RAISE %s abort word %x\n",
               descriptor == &RTSOutOfMemoryException ? "OutOfMemory" : "other", abortWord);
  std::fflush(stderr);
  std::_Exit(16);
}
}

namespace {

// The cast compiles only where a pointer is 32 bits wide, so these tests need a 32-bit build.
uint32_t A(const void *p) { return reinterpret_cast<uint32_t>(p); }
uint32_t Grain() { return A(Prepare().grain); }
constexpr uint32_t kCallerFrame = 0x00077770;

// Runs one routine and checks that ebx and ebp come back unchanged. Both are overwritten here, so
// whatever a caller puts in those two positions of the register list is ignored; the tests leave
// them 0.
HarnessCallRecord Exec(void (*routine)(), HarnessRegs in) {
  in.ebx = Grain();
  in.ebp = kCallerFrame;
  HarnessCallRecord r = Call(reinterpret_cast<void *>(routine), in);
  EXPECT_EQ(r.out.ebx, Grain());
  EXPECT_EQ(r.out.ebp, kCallerFrame);
  return r;
}

// Every class list gets two fresh blocks.
void Fresh() {
  Prepare();
  ClearThreadLists();
  ClearSharedLists();
  SetAbortWord(0);
  // Class k holds blocks of 2^k bytes, so the loop ends with the 4096-byte class. A free block's
  // first word links to the next: the head is b0, b0 points to b1, and the 0 in b1 ends the list.
  for (uint32_t k = SIZE_CLASS_MIN; k <= 12; k++) {
    uint32_t b1 = AlignedBlock(k), b0 = AlignedBlock(k);
    *reinterpret_cast<uint32_t *>(b1) = 0;
    *reinterpret_cast<uint32_t *>(b0) = b1;
    SetListHead(k, b0);
  }
}

// ---- block move -------------------------------------------------------------------------------

struct MoveCase { uint32_t source, destination, bytes; };
// Distances of 1 and 3 bytes are shorter than a word, so a copy in the wrong direction would read
// bytes it had already overwritten. The table also holds a move onto itself, a move of 0 bytes and
// one of a single byte.
constexpr MoveCase kMoves[] = {
    {0, 64, 100}, {64, 0, 100}, {100, 101, 100}, {101, 100, 100}, {10, 13, 7},
    {13, 10, 7}, {0, 1, 16}, {1, 0, 16}, {3, 9, 17}, {9, 3, 17}, {5, 70, 200},
    {70, 5, 200}, {0, 0, 50}, {2, 38, 35}, {40, 40 + 3, 301}, {0, 200, 0}, {7, 8, 1},
};

TEST(MemoryMove, MatchesAnOverlapSafeCopy) {
  Fresh();
  for (const MoveCase &c : kMoves) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.destination << " x " << c.bytes);
    // Offsets start 16 bytes into the buffer, and the farthest case ends at 16 + 43 + 301 = 360.
    // The unused bytes on both sides act as guards, because the comparison covers the whole 640
    // bytes.
    alignas(16) uint8_t buffer[640], expected[640];
    // Stepping by 7 modulo 256 repeats only after 256 bytes, so a copy that is off by a few bytes
    // gives a visible difference.
    for (int i = 0; i < 640; i++) buffer[i] = uint8_t(i * 7 + 3);
    std::memcpy(expected, buffer, sizeof buffer);
    std::memmove(expected + 16 + c.destination, expected + 16 + c.source, c.bytes);
    // The byte count is the third value, the source the fifth and the destination the sixth.
    Exec(RTSMemoryMove, {0, 0, c.bytes, 0, A(buffer + 16 + c.source), A(buffer + 16 + c.destination), 0});
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof buffer));
  }
}

// ---- reversals ------------------------------------------------------------------------------

TEST(Reversal, WordAndMultiwordElementsEndFirstLowest) {
  // The words field is the total over the elements: 3 elements of 12 bytes make 9 words. These
  // routines only reorder, so the same total is expected back from ReverseOnStack.
  struct Case { void (*routine)(); uint32_t count, edx, words; };
  const Case cases[] = {{RTSReverseArrayTOS4, 0, 0, 0}, {RTSReverseArrayTOS4, 1, 0, 1},
                        {RTSReverseArrayTOS4, 4, 0, 4}, {RTSReverseArrayTOS4, 5, 0, 5},
                        {RTSReverseArrayTOS8, 3, 0, 6}, {RTSReverseArrayTOS8, 4, 0, 8},
                        {RTSReverseArrayTOSN, 3, 12, 9}, {RTSReverseArrayTOSN, 2, 4, 2},
                        {RTSReverseArrayTOSN, 1, 16, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " elements of " << c.words << " words");
    // Words per element, with 1 standing in for the empty case to avoid dividing by zero.
    const uint32_t per = c.count ? c.words / c.count : 1;
    // Element e's word j is pushed as e * 16 + j; an element's words are pushed last word first.
    std::vector<uint32_t> pushed;
    // With two words per element, element 0 pushes 1, 0 and element 1 pushes 17, 16. The stack
    // grows down, so memory reads 16, 17, 0, 1 from the bottom before the call and must read 0, 1,
    // 16, 17 after it. Elements swap places while the words inside them keep their order.
    for (uint32_t e = 0; e < c.count; e++)
      for (uint32_t j = per; j-- > 0;) pushed.push_back(e * 16 + j);
    uint32_t out[64];
    // This has to be an ASSERT: with a different word count the loop below could read entries of
    // out that were not filled.
    ASSERT_EQ(c.words, ReverseOnStack(c.routine, pushed.data(), c.words, c.count, c.edx, out));
    for (uint32_t e = 0; e < c.count; e++)
      for (uint32_t j = 0; j < per; j++) EXPECT_EQ(e * 16 + j, out[e * per + j]) << e << "," << j;
  }
}

TEST(Reversal, PackedBytesAndHalvesShortenTheStack) {
  uint32_t out[64];
  // One byte element is pushed per word, so five elements occupy five words before the call.
  // Packed they need five bytes, which round up to two words, and the first pushed lands in the
  // lowest byte.
  const uint32_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(2u, ReverseOnStack(RTSReverseArrayTOS1, bytes, 5, 5, 0, out));
  EXPECT_EQ(0x44332211u, out[0]);
  // Only the low byte belongs to the array here. The other three are padding with no promised
  // value, hence the mask.
  EXPECT_EQ(0x55u, out[1] & 0xFF);
  const uint32_t one[] = {0xAB};
  ASSERT_EQ(1u, ReverseOnStack(RTSReverseArrayTOS1, one, 1, 1, 0, out));
  EXPECT_EQ(0xABu, out[0] & 0xFF);
  const uint32_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(2u, ReverseOnStack(RTSReverseArrayTOS1, eight, 8, 8, 0, out));
  EXPECT_EQ(0x04030201u, out[0]);
  EXPECT_EQ(0x08070605u, out[1]);
  // Three halves are six bytes, so the second word is half padding and only its low 16 bits are
  // compared.
  const uint32_t halves[] = {0x1111, 0x2222, 0x3333};
  ASSERT_EQ(2u, ReverseOnStack(RTSReverseArrayTOS2, halves, 3, 3, 0, out));
  EXPECT_EQ(0x22221111u, out[0]);
  EXPECT_EQ(0x3333u, out[1] & 0xFFFF);
  const uint32_t four[] = {0xA, 0xB, 0xC, 0xD};
  ASSERT_EQ(2u, ReverseOnStack(RTSReverseArrayTOS2, four, 4, 4, 0, out));
  EXPECT_EQ(0x000B000Au, out[0]);
  EXPECT_EQ(0x000D000Cu, out[1]);
}

// ---- plain resize -----------------------------------------------------------------------------

using Header = RTSDynamicArray1DHeader;

// Inline means that the data pointer leads back into the header itself. A header copied bytewise
// would therefore still point at the old one's elements.
bool IsInline(const Header &h) { return A(h.data) == A(&h) + DA_INLINE; }
// Meaningful only when the elements are in a block. For an inline array the result is an address
// near the header, so tests check IsInline or a capacity where it matters.
uint32_t BlockOf(const Header &h) { return A(h.data) - DA_BLOCK_DATA; }
// The data pointer addresses the element at the lower bound, not index 0. With lower 3, index 5
// and size 4 the element lies 8 bytes past it.
int32_t *Element(const Header &h, int32_t index, uint32_t size = 4) {
  return reinterpret_cast<int32_t *>(h.data + (index - h.lower) * int32_t(size));
}

// The upper bound is exclusive, so [lower, upper) holds upper - lower elements.
void Resize(Header &h, int32_t lower, int32_t upper, uint32_t size = 4) {
  Exec(RTSDynamicArray1DResizeN, {uint32_t(upper), 0, size, uint32_t(lower), 0, A(&h), 0});
}
// Element i holds 1000 + i.
void Fill(Header &h) {
  // The value depends on the index and not on the slot, so after a change of the lower bound the
  // same index must still show the same value although it sits at another address.
  for (int32_t i = h.lower; i < h.upper; i++) *Element(h, i) = 1000 + i;
}

TEST(Resize, InlineUpToSixWordsThenA64ByteBlock) {
  Fresh();
  // A zeroed header serves as an empty array, which is why the plain resize tests need no
  // initialize call.
  Header h{};
  Resize(h, 0, 6);
  EXPECT_TRUE(IsInline(h));
  Fill(h);
  Resize(h, 0, 7);
  ASSERT_FALSE(IsInline(h));
  // Seven words are 28 bytes, more than the 24 available inline. The 64-byte block offers 60
  // because its first word is not element space.
  EXPECT_EQ(60u, h.heap.capacity);
  EXPECT_EQ(28u, h.heap.bytes);
  for (int i = 0; i < 6; i++) EXPECT_EQ(1000 + i, *Element(h, i));
  // 15 words fit 60 bytes; the sixteenth needs the 128-byte class.
  Resize(h, 0, 15);
  uint32_t block = BlockOf(h);
  Fill(h);
  // Sixteen words are 64 bytes, over the 60 available, so the elements move to a 128-byte block
  // with 124 usable bytes.
  Resize(h, 0, 16);
  EXPECT_EQ(124u, h.heap.capacity);
  EXPECT_EQ(block, ListHead(6)) << "the 64-byte block went back to its class";
  for (int i = 0; i < 15; i++) EXPECT_EQ(1000 + i, *Element(h, i));
  // Shrinking with the lower bound unchanged never moves the elements.
  Resize(h, 0, 2);
  // Only the byte count drops, to 2 x 4 = 8; the capacity still describes the block that is held.
  EXPECT_EQ(124u, h.heap.capacity);
  EXPECT_EQ(8u, h.heap.bytes);
  EXPECT_EQ(1000, *Element(h, 0));
  EXPECT_EQ(1001, *Element(h, 1));
}

TEST(Resize, BoundChangesKeepElementsAtTheirIndexes) {
  Fresh();
  struct Case { int32_t lower, upper; };
  const Case cases[] = {{5, 15}, {-3, 7}, {2, 4}, {3, 9}, {20, 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.lower << ", " << c.upper << ")");
    // Ten words take 40 bytes, so these arrays start in a block. The two starting bounds make the
    // same target move elements up in one run and down in another: to [2, 4) the lower bound rises
    // from 0 but stays put from 2.
    for (int32_t first : {0, 2}) {
      Header h{};
      Resize(h, first, first + 10);
      Fill(h);
      Resize(h, c.lower, c.upper);
      EXPECT_EQ(c.lower, h.lower);
      EXPECT_EQ(c.upper, h.upper);
      // Only indexes present both before and after are compared. From [2, 12) to [5, 15) these are
      // 5 to 11; for [20, 30) there are none, and only the new bounds are checked.
      for (int32_t i = std::max(first, c.lower); i < std::min(first + 10, c.upper); i++)
        EXPECT_EQ(1000 + i, *Element(h, i)) << i;
      Exec(RTSDynamicArray1DDestroyN, {0, 0, 0, 0, 0, A(&h), 0});
    }
  }
}

TEST(Resize, BoundChangesInsideTheInlineArea) {
  Fresh();
  struct Case { int32_t lower, upper; bool staysInline; };
  // Five words start inline. [-3, 3) has six words and just fits the 24 bytes, while [-2, 6) has
  // eight and must leave. In [2, 6) and [-1, 4) the kept elements slide over their own old places,
  // down by two slots and up by one, so the direction of the copy matters.
  const Case cases[] = {{2, 6, true}, {-1, 4, true}, {-3, 3, true}, {3, 4, true}, {-2, 6, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.lower << ", " << c.upper << ")");
    Header h{};
    Resize(h, 0, 5);
    ASSERT_TRUE(IsInline(h));
    Fill(h);
    Resize(h, c.lower, c.upper);
    EXPECT_EQ(c.staysInline, IsInline(h));
    for (int32_t i = std::max(0, c.lower); i < std::min(5, c.upper); i++)
      EXPECT_EQ(1000 + i, *Element(h, i)) << i;
    Exec(RTSDynamicArray1DDestroyN, {0, 0, 0, 0, 0, A(&h), 0});
  }
}

TEST(Resize, ShrinkingWithANewLowerBoundTakesASmallerBlock) {
  Fresh();
  Header h{};
  // 100 words are 400 bytes, which take a 512-byte block with 508 usable.
  Resize(h, 0, 100);
  Fill(h);
  EXPECT_EQ(508u, h.heap.capacity);
  Resize(h, 90, 100);
  EXPECT_EQ(60u, h.heap.capacity) << "40 bytes take a block of at least 64";
  for (int i = 90; i < 100; i++) EXPECT_EQ(1000 + i, *Element(h, i));
  // Above half the capacity the elements move inside the block.
  Header g{};
  Resize(g, 0, 100);
  Fill(g);
  uint32_t block = BlockOf(g);
  // 90 words are 360 bytes, above half of 508, so the block stays and the kept elements slide down
  // ten slots inside it.
  Resize(g, 10, 100);
  EXPECT_EQ(block, BlockOf(g));
  for (int i = 10; i < 100; i++) EXPECT_EQ(1000 + i, *Element(g, i));
}

TEST(Resize, EmptyReleasesTheBlockAndTheFixedSizesScale) {
  Fresh();
  Header h{};
  Resize(h, 0, 40);
  uint32_t block = BlockOf(h);
  // An empty array keeps the bounds it was given, here 7 and 7, while a capacity of 0 records that
  // it owns no block.
  Resize(h, 7, 7);
  EXPECT_EQ(7, h.lower);
  EXPECT_EQ(7, h.upper);
  EXPECT_EQ(0u, h.heap.capacity);
  // 40 words are 160 bytes, which came from the 256-byte class, number 8.
  EXPECT_EQ(block, ListHead(8));
  struct Case { void (*routine)(); uint32_t size; };
  // These routines know their element size, so none is passed. Thirty elements give 30, 60, 120
  // and 240 bytes.
  for (const Case &c : {Case{RTSDynamicArray1DResize1B, 1}, Case{RTSDynamicArray1DResize2B, 2},
                        Case{RTSDynamicArray1DResize1, 4}, Case{RTSDynamicArray1DResize2, 8}}) {
    Header g{};
    Exec(c.routine, {30, 0, 0, 0, 0, A(&g), 0});
    // Even the smallest case, 30 bytes, exceeds the 24 inline bytes, so the comparison uses the
    // byte count stored in the header.
    EXPECT_EQ(30 * c.size, c.size * 30 <= 24 ? 30 * c.size : g.heap.bytes);
    EXPECT_EQ(30, g.upper);
  }
  // The P1 form takes an inclusive upper bound.
  Header p{};
  // Upper bound 9 is stored as the exclusive 10, giving 10 elements and 40 bytes.
  Exec(RTSDynamicArray1DResizeNP1, {9, 0, 4, 0, 0, A(&p), 0});
  EXPECT_EQ(10, p.upper);
  EXPECT_EQ(40u, p.heap.bytes);
}

TEST(ResizeDeathTest, NegativeCountIsTheBoundsStop) {
  // [5, 4) has a count of -1. The block runs in a child process, so the stop may end it without
  // ending the test program.
  EXPECT_EXIT(
      {
        Fresh();
        Header h{};
        Resize(h, 5, 4);
      },
      testing::ExitedWithCode(15), "STOP RTSArrayBoundsError");
}

TEST(ResizeDeathTest, AByteCountBeyondTheLargestBlockIsOutOfMemory) {
  // 0x10000 elements of 0x10000 bytes make exactly 2^32, which wraps to 0 in 32 bits. Unless the
  // overflow is noticed, the request would look like an empty array.
  EXPECT_EXIT(
      {
        Fresh();
        Header h{};
        Resize(h, 0, 0x10000, 0x10000);
      },
      testing::ExitedWithCode(16), "RAISE OutOfMemory");
  // The product is 2^32 again, this time from a huge count and a small size.
  EXPECT_EXIT(
      {
        Fresh();
        Header h{};
        Resize(h, 0, 0x10000000, 0x10);
      },
      testing::ExitedWithCode(16), "RAISE OutOfMemory");
}

// ---- assign, move, destroy --------------------------------------------------------------------

TEST(AssignMoveDestroy, CopiesBoundsAndElementsTakesOverAndReleases) {
  Fresh();
  Header src{}, dst{};
  Resize(src, 3, 8);
  Fill(src);
  // The destination starts with other bounds, so the checks below show that the bounds are copied
  // along with the elements.
  Resize(dst, 0, 1);
  // Source is the fifth value, destination the sixth and the element size the third.
  Exec(RTSDynamicArray1DAssignN, {0, 0, 4, 0, A(&src), A(&dst), 0});
  EXPECT_TRUE(IsInline(dst));
  EXPECT_EQ(3, dst.lower);
  EXPECT_EQ(8, dst.upper);
  for (int i = 3; i < 8; i++) EXPECT_EQ(1000 + i, *Element(dst, i));
  Resize(src, 3, 40);
  Fill(src);
  Exec(RTSDynamicArray1DAssignN, {0, 0, 4, 0, A(&src), A(&dst), 0});
  EXPECT_EQ(148u, dst.heap.bytes);
  // 37 words are 148 bytes. The 128-byte class offers only 124, so the 256-byte class is the
  // smallest that fits.
  EXPECT_EQ(252u, dst.heap.capacity) << "the tight class for 148 bytes";
  for (int i = 3; i < 40; i++) EXPECT_EQ(1000 + i, *Element(dst, i));
  uint32_t dstBlock = BlockOf(dst);
  Resize(src, 0, 2);
  Fill(src);
  Exec(RTSDynamicArray1DAssignN, {0, 0, 4, 0, A(&src), A(&dst), 0});
  EXPECT_EQ(dstBlock, BlockOf(dst)) << "a large enough block is kept";
  EXPECT_EQ(8u, dst.heap.bytes);
  // Move: a block is taken over, inline elements follow into the destination's own area.
  Header moved{};
  // No element size is passed, unlike for the assign. Ownership of the block changes hands, so the
  // source must end with capacity 0 or two headers would release the same block.
  Exec(RTSDynamicArray1DMoveN, {0, 0, 0, 0, A(&dst), A(&moved), 0});
  EXPECT_EQ(dstBlock, BlockOf(moved));
  EXPECT_EQ(0u, dst.heap.capacity);
  Header small{}, small2{};
  Resize(small, 0, 3);
  Fill(small);
  // Inline elements live inside the source header and cannot be handed over by pointer. They are
  // copied, and the new data pointer must address the destination's own area.
  Exec(RTSDynamicArray1DMoveN, {0, 0, 0, 0, A(&small), A(&small2), 0});
  EXPECT_TRUE(IsInline(small2));
  EXPECT_EQ(1002, *Element(small2, 2));
  uint32_t head = ListHead(8);
  Exec(RTSDynamicArray1DDestroyN, {0, 0, 0, 0, 0, A(&dst), 0});
  EXPECT_EQ(head, ListHead(8)) << "the moved-from header owns nothing";
  Exec(RTSDynamicArray1DDestroyN, {0, 0, 0, 0, 0, A(&moved), 0});
  EXPECT_EQ(dstBlock, ListHead(8));
  EXPECT_EQ(0u, moved.heap.capacity);
}

// ---- resize through element routines ----------------------------------------------------------

// Elements are 8 bytes; the routines track which slots hold a live element and its value.
struct Tracker {
  std::map<uint32_t, uint32_t> live;  // slot address -> value
  // Values start at 1 so that 0 can mean "no live element" in Values. Broken rules are counted in
  // faults and checked by the tests once the calls have returned.
  uint32_t nextValue = 1, inits = 0, destroys = 0, copies = 0, faults = 0;
  // One letter per call: i for an initialisation, d for a destruction, c for a copy.
  std::vector<std::string> log;
} gTrack;

// A slot must not be live yet, and the remaining count includes the current element, so 0 is a
// fault. Each call hands out a new value, which lets a renewed element be told from a kept one.
extern "C" void TrackInit(uint32_t slot, uint32_t remaining) {
  uint32_t ecx;
  asm volatile("" : "=c"(ecx));
  if (gTrack.live.count(slot) || remaining == 0) gTrack.faults++;
  gTrack.live[slot] = gTrack.nextValue++;
  gTrack.inits++;
  gTrack.log.push_back("i");
  (void)ecx;
}
// The slot must be live, so a second destroy of the same slot counts as a fault.
extern "C" void TrackDestroy(uint32_t slot, uint32_t remaining) {
  if (!gTrack.live.count(slot) || remaining == 0) gTrack.faults++;
  gTrack.live.erase(slot);
  gTrack.destroys++;
  gTrack.log.push_back("d");
}
extern "C" void TrackCopy(uint32_t to, uint32_t from, uint32_t remaining, uint32_t self);
// This is an assignment, not a construction: the target must already be live and its old value is
// replaced. The source stays live and still needs its own destroy. The last argument must be the
// address of this very routine.
extern "C" void TrackCopy(uint32_t to, uint32_t from, uint32_t remaining, uint32_t self) {
  if (!gTrack.live.count(to) || !gTrack.live.count(from) || remaining == 0 ||
      self != reinterpret_cast<uint32_t>(&TrackCopy))
    gTrack.faults++;
  gTrack.live[to] = gTrack.live[from];
  gTrack.copies++;
  gTrack.log.push_back("c");
}

// The resize finds the element routines by position: word 2 initialises, word 4 destroys and word
// 5 copies.
uint32_t gDescriptor[8] = {0, 0, A(reinterpret_cast<void *>(TrackInit)), 0,
                           A(reinterpret_cast<void *>(TrackDestroy)),
                           A(reinterpret_cast<void *>(TrackCopy)), 0, 0};
constexpr uint32_t kSize = 8;

void Track() { gTrack = Tracker{}; }
// Clears the log but not the counters, so Log shows just the latest resize while the live slots
// and totals carry on.
void ResizeInit(Header &h, int32_t lower, int32_t upper) {
  gTrack.log.clear();
  Exec(RTSDynamicArray1DResizeNInitialize, {uint32_t(upper), 0, kSize, uint32_t(lower), 0, A(&h), 0});
  // Fresh set the word to 0, so any other value means that an opening was not matched by a
  // closing.
  EXPECT_EQ(0u, AbortWord()) << "the delay-abort region is closed again";
}
uint32_t Slot(const Header &h, int32_t index) { return A(h.data) + (index - h.lower) * kSize; }
// Reads the tracker by slot address rather than the memory itself, because the element routines
// here do not write to the slots.
std::vector<uint32_t> Values(const Header &h) {
  std::vector<uint32_t> v;
  for (int32_t i = h.lower; i < h.upper; i++) v.push_back(gTrack.live.count(Slot(h, i)) ? gTrack.live[Slot(h, i)] : 0);
  return v;
}
std::string Log() {
  std::string s;
  for (auto &x : gTrack.log) s += x;
  return s;
}

TEST(ResizeInitialize, TheListedSequencesOfElementCalls) {
  Fresh();
  Track();
  Header h{};
  // The descriptor goes in as the fifth value and is kept in the header, so later resizes pass
  // only the bounds, the element size and the header.
  Exec(RTSDynamicArray1DInitializeEmpty, {0, 0, 0, 0, A(gDescriptor), A(&h), 0});
  EXPECT_EQ(A(gDescriptor), A(h.heap.elements));
  ResizeInit(h, 0, 3);
  EXPECT_EQ("iii", Log());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Values(h));
  uint32_t block = BlockOf(h);
  // [0,3) -> [1,3): elements 1 and 2 copied into the first two slots, the third destroyed.
  ResizeInit(h, 1, 3);
  EXPECT_EQ("ccd", Log());
  EXPECT_EQ(block, BlockOf(h));
  EXPECT_EQ((std::vector<uint32_t>{2, 3}), Values(h));
  // The shrink must leave no third live slot behind; the two that stay were overwritten by copies
  // and not made anew.
  EXPECT_EQ(2u, gTrack.live.size());
  ResizeInit(h, 0, 3);
  // [0,3) -> [1,4): the same copies, then the third slot is renewed as element 3.
  Header g{};
  Exec(RTSDynamicArray1DInitializeEmpty, {0, 0, 0, 0, A(gDescriptor), A(&g), 0});
  ResizeInit(g, 0, 3);
  // The tracker has been handing out values since the first array, so the kept elements are
  // compared with what they were before, not with fixed numbers.
  std::vector<uint32_t> before = Values(g);
  ResizeInit(g, 1, 4);
  EXPECT_EQ("ccdi", Log());
  std::vector<uint32_t> after = Values(g);
  EXPECT_EQ(before[1], after[0]);
  EXPECT_EQ(before[2], after[1]);
  EXPECT_EQ(0u, gTrack.faults);
}

TEST(ResizeInitialize, EveryElementInitialisedOnceAndDestroyedOnceOverRandomResizes) {
  Fresh();
  Track();
  // A fixed seed gives the same sequence of resizes in each run, so a failing step number can be
  // reproduced.
  std::mt19937 random(16);
  Header h{};
  Exec(RTSDynamicArray1DInitializeEmpty, {0, 0, 0, 0, A(gDescriptor), A(&h), 0});
  std::map<int32_t, uint32_t> model;  // index -> value
  for (int step = 0; step < 300; step++) {
    // The lower bound runs from -20 to 39 and the count from -5 to 64. The checks expect a
    // negative count to store the bounds as given and leave no live element, unlike the plain
    // resize, which stops on one.
    int32_t lower = int32_t(random() % 60) - 20;
    int32_t upper = lower + int32_t(random() % 70) - 5;
    // Steps 49, 99 and so on empty the array, so growing again from nothing is exercised as well.
    if (step % 50 == 49) upper = lower;
    ResizeInit(h, lower, upper);
    ASSERT_EQ(lower, h.lower);
    ASSERT_EQ(upper, h.upper);
    // The next model is built from the tracker: an index known from the step before must keep its
    // value, and a new index records whatever value it was given.
    std::map<int32_t, uint32_t> next;
    for (int32_t i = lower; i < upper; i++) {
      uint32_t slot = Slot(h, i);
      ASSERT_TRUE(gTrack.live.count(slot)) << "step " << step << " index " << i;
      if (model.count(i)) EXPECT_EQ(model[i], gTrack.live[slot]) << "kept element " << i;
      next[i] = gTrack.live[slot];
    }
    model = next;
    // A larger count would mean elements dropped without a destroy.
    ASSERT_EQ(size_t(std::max(0, upper - lower)), gTrack.live.size()) << "step " << step;
  }
  ResizeInit(h, 0, 0);
  EXPECT_TRUE(gTrack.live.empty());
  // Copies neither create nor end an element, so once the array is empty these two totals must
  // agree.
  EXPECT_EQ(gTrack.inits, gTrack.destroys);
  EXPECT_EQ(0u, gTrack.faults);
  EXPECT_EQ(0u, h.heap.capacity);
}

TEST(ResizeInitializeDeathTest, OutOfMemoryClosesTheRegionFirst) {
  // The byte count is 2^32 again. The raise prints the abort word in hex without leading zeros, so
  // a 0 right after the text can only be the value zero.
  EXPECT_EXIT(
      {
        Fresh();
        Header h{};
        Exec(RTSDynamicArray1DInitializeEmpty, {0, 0, 0, 0, A(gDescriptor), A(&h), 0});
        Exec(RTSDynamicArray1DResizeNInitialize, {0x10000, 0, 0x10000, 0, 0, A(&h), 0});
      },
      testing::ExitedWithCode(16), "RAISE OutOfMemory abort word 0");
}

// ---- one-word-element arrays ------------------------------------------------------------------

TEST(OneWordArrays, InlineWordThenBlocksThatGrowAndShrink) {
  // Both forms run the same steps. The upper bound is inclusive, so a count n is passed as n - 1 +
  // lowerBound and the expected blocks do not depend on the form.
  struct Form { void (*init)(), (*resize)(), (*destroy)(); int32_t lowerBound; };
  const Form forms[] = {
      {RTSDynamicArray1W1DLowerBound0InitializeEmpty, RTSDynamicArray1W1DLowerBound0Resize1,
       RTSDynamicArray1W1DLowerBound0Destroy, 0},
      {RTSDynamicArray1W1DLowerBound1InitializeEmpty, RTSDynamicArray1W1DLowerBound1Resize1,
       RTSDynamicArray1W1DLowerBound1Destroy, 1}};
  for (const Form &f : forms) {
    SCOPED_TRACE(f.lowerBound);
    Fresh();
    RTSDynamicArray1W1DHeader h{};
    Exec(f.init, {0, 0, 0, 0, 0, A(&h), 0});
    EXPECT_EQ(A(&h.inlineWord), A(h.data));
    const int32_t one = f.lowerBound;  // the upper bound of a one-element array
    Exec(f.resize, {uint32_t(one), 0, 0, 0, 0, A(&h), 0});
    EXPECT_EQ(A(&h.inlineWord), A(h.data));
    h.data[0] = 77;
    struct Step { int32_t count; uint32_t blockSize; };
    // The block's own size word counts too: 15 elements need 64 bytes and 16 need 68, hence the
    // 128-byte block. On the way down 30 elements would fit 128 bytes, yet the 256-byte block is
    // kept; 10 elements move to 64, and one or none return to the inline word.
    const Step steps[] = {{2, 64}, {15, 64}, {16, 128}, {100, 512}, {40, 256}, {30, 256}, {10, 64},
                          {1, 0}, {0, 0}};
    // The number of leading elements with known contents, one at first because of the 77 above.
    int32_t kept = 1;
    for (const Step &s : steps) {
      SCOPED_TRACE(s.count);
      Exec(f.resize, {uint32_t(s.count - 1 + f.lowerBound), 0, 0, 0, 0, A(&h), 0});
      EXPECT_EQ(s.count - 1 + f.lowerBound, h.upper);
      if (s.blockSize == 0) {
        EXPECT_EQ(A(&h.inlineWord), A(h.data));
      } else {
        ASSERT_NE(A(&h.inlineWord), A(h.data));
        // The word just before the elements holds the size of the block in bytes.
        EXPECT_EQ(s.blockSize, h.data[-1]);
      }
      // A resize keeps at most the smaller of the two counts. The slots beyond that have no
      // promised contents, so they are written here before the next step relies on them.
      kept = std::min(kept, s.count);
      for (int32_t i = 0; i < kept; i++) EXPECT_EQ(uint32_t(77 + i), h.data[i]) << i;
      for (int32_t i = kept; i < s.count; i++) h.data[i] = 77 + i;
      kept = s.count;
    }
    // This makes 21 elements, 88 bytes with the size word, so the block returned by the destroy
    // belongs to the 128-byte class, number 7.
    Exec(f.resize, {uint32_t(20 + f.lowerBound), 0, 0, 0, 0, A(&h), 0});
    uint32_t block = A(h.data) - 4;
    Exec(f.destroy, {0, 0, 0, 0, 0, A(&h), 0});
    EXPECT_EQ(block, ListHead(7));
  }
}

}  // namespace
