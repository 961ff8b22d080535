// The string routines over tables of inputs: inline and block contents, growth across a class
// boundary, moves, pieces, searches, comparisons and the index stops.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "MemoryTestSupport.h"
#include "library/RTSStringLayout.h"

using namespace memtest;

extern "C" {
void RTSStringHeaderInitialize();
void RTSMakeStringTOS();
void RTSStringHeaderDestroy();
void RTSStringSize();
void RTSStringCompare();
void RTSStringApply();
void RTSStringApplyAddress();
void RTSStringAssign();
void RTSStringMove();
void RTSStringAppend();
void RTSStringAssignAppend();
void RTSStringConcatenate();
void RTSStringResize();
void RTSStringPrefix();
void RTSStringRest();
void RTSStringSubstring();
void RTSStringSegment();
void RTSStringFindNext();
// The numbers are printed in decimal for the stop table to match, and status 14 marks an index
// stop.
[[noreturn]] void StringIndexStopReached(uint32_t position, uint32_t length) {
  std::fprintf(stderr, "index stop %u length %u\n", position, length);
  std::fflush(stderr);
  std::_Exit(14);
}
}

namespace {

// A header with an inline area of up to 64 bytes.
struct Str {
  RTSStringHeader h;
  // Has to start STR_INLINE bytes into the struct, where IsInline expects it. An Init with more
  // than 64 bytes would let the routines write past its end.
  uint16_t inlineArea[32];
};

uint32_t A(const void *p) { return reinterpret_cast<uint32_t>(p); }
uint32_t Grain() { return A(Prepare().grain); }

// ebx and ebp are filled in here, so callers leave those two places zero. The extra word goes on
// the stack, where RTSMakeStringTOS can take it.
HarnessCallRecord Exec(void (*routine)(), HarnessRegs in, uint32_t extra = 0) {
  in.ebx = Grain();
  in.ebp = 0x77777777;
  HarnessCallRecord r = Call(reinterpret_cast<void *>(routine), in, extra);
  EXPECT_EQ(r.out.ebx, Grain());
  EXPECT_EQ(r.out.ebp, 0x77777777u);
  return r;
}

// Every class list gets two fresh blocks, so that no case reaches the shared lists.
uint32_t gSeeded[31][2];
void Fresh() {
  Prepare();
  ClearThreadLists();
  ClearSharedLists();
  SetAbortWord(0);
  // Each list holds [k][0] first and [k][1] behind it, linked through word 0 with a zero at the
  // end. After one allocation of class k the head is [k][1], so a test can tell from the addresses
  // which block was taken.
  for (uint32_t k = SIZE_CLASS_MIN; k <= 12; k++) {
    gSeeded[k][1] = AlignedBlock(k);
    gSeeded[k][0] = AlignedBlock(k);
    *reinterpret_cast<uint32_t *>(gSeeded[k][1]) = 0;
    *reinterpret_cast<uint32_t *>(gSeeded[k][0]) = gSeeded[k][1];
    SetListHead(k, gSeeded[k][0]);
  }
}

void Init(Str &s, uint32_t inlineBytes) {
  // The filler makes a header field that the initialising routine leaves unset show up as 0xEE
  // bytes and not as a plausible zero.
  std::memset(&s, 0xEE, sizeof s);
  Exec(RTSStringHeaderInitialize, {0, 0, inlineBytes, 0, 0, A(&s), 0});
}

// The letters repeat after 26 units, so unit 26 equals unit 0 in longer strings.
std::u16string Units(size_t n, char16_t first = u'a') {
  std::u16string u;
  for (size_t i = 0; i < n; i++) u.push_back(char16_t(first + i % 26));
  return u;
}
// The length counts units while the capacity counts bytes. No terminator is expected, so the
// length is passed explicitly.
std::u16string Text(const Str &s) {
  return std::u16string(reinterpret_cast<const char16_t *>(s.h.characters), s.h.length);
}

// A plain count in ecx makes esi point at raw units. With a form constant in ecx, as in the copy
// and move tests, esi points at a string header.
void AssignUnits(Str &s, const void *units, uint32_t n) {
  Exec(RTSStringAssign, {0, 0, n, 0, A(units), A(&s), 0});
}

bool IsInline(const Str &s) { return A(s.h.characters) == A(&s) + STR_INLINE; }
// Meaningful only for a string that is not inline: it steps back from the characters to the start
// of their block.
uint32_t Block(const Str &s) { return A(s.h.characters) - STR_BLOCK_DATA; }

// ---- assignment: where the characters end up ------------------------------------------------

struct AssignCase {
  uint32_t inlineBytes, n;
  int blockClass;  // 0 = inline
};
class AssignPlacement : public testing::TestWithParam<AssignCase> {};

TEST_P(AssignPlacement, TakesTheTightClassOrStaysInline) {
  const AssignCase c = GetParam();
  Fresh();
  Str s;
  Init(s, c.inlineBytes);
  std::u16string u = Units(c.n);
  AssignUnits(s, u.data(), c.n);
  EXPECT_EQ(Text(s), u);
  if (c.blockClass == 0) {
    EXPECT_TRUE(IsInline(s));
    EXPECT_EQ(s.h.capacity, c.inlineBytes);
  } else {
    EXPECT_EQ(Block(s), gSeeded[c.blockClass][0]);
    // A class k block has 2^k bytes, of which 4 are not available for characters.
    EXPECT_EQ(s.h.capacity, (1u << c.blockClass) - 4);
    EXPECT_EQ(ListHead(c.blockClass), gSeeded[c.blockClass][1]);
  }
}

// The cases sit on the class limits. Six units are 12 bytes and just fill class 4 (16 - 4), while
// seven need class 5. With 16 inline bytes, eight units still fit, but nine, at 18 bytes, skip
// class 4 and take class 5.
INSTANTIATE_TEST_SUITE_P(Strings, AssignPlacement,
                   testing::Values(AssignCase{0, 0, 0}, AssignCase{0, 1, 3},
                                   AssignCase{0, 2, 3}, AssignCase{0, 3, 4},
                                   AssignCase{0, 6, 4}, AssignCase{0, 7, 5},
                                   AssignCase{16, 8, 0}, AssignCase{16, 9, 5},
                                   AssignCase{0, 14, 5}, AssignCase{0, 15, 6},
                                   AssignCase{0, 300, 10}));

// Word copies from a source on either 4-byte phase, and a long copy into a reused buffer.
TEST(Strings, CopiesEveryUnitWhateverTheSourceAlignment) {
  // The lengths include odd and even counts, so a copy by words has to deal with a leftover unit.
  // Phase 1 starts the source 2 bytes later, and the two spare units keep it within the vector.
  for (uint32_t n : {15u, 16u, 17u, 18u, 33u, 100u}) {
    for (uint32_t phase : {0u, 1u}) {
      Fresh();
      Str s;
      Init(s, 0);
      std::vector<char16_t> src(n + 2);
      for (uint32_t i = 0; i < n + 2; i++) src[i] = char16_t(0x4E00 + i * 7);
      AssignUnits(s, src.data() + phase, n);
      EXPECT_EQ(Text(s), std::u16string(src.data() + phase, n)) << n << " " << phase;
    }
  }
}

TEST(Strings, ReusesALargeEnoughBufferAndNeverShrinks) {
  Fresh();
  Str s;
  Init(s, 0);
  std::u16string big = Units(20), small = Units(3, u'x');
  // 20 units are 40 bytes and take a class 6 block, capacity 64 - 4 = 60. Three units would fit a
  // smaller class, yet block and capacity stay.
  AssignUnits(s, big.data(), 20);
  uint32_t block = Block(s);
  AssignUnits(s, small.data(), 3);
  EXPECT_EQ(Block(s), block);
  EXPECT_EQ(s.h.capacity, 60u);
  EXPECT_EQ(Text(s), small);
}

TEST(Strings, AssignsATailOfItself) {
  Fresh();
  Str s;
  Init(s, 0);
  std::u16string u = Units(40);
  AssignUnits(s, u.data(), 40);
  // Source and destination overlap, with the source 6 bytes higher. The units have to be copied
  // upwards from the start, or the tail would be overwritten before it is read.
  AssignUnits(s, s.h.characters + 3, 37);
  EXPECT_EQ(Text(s), u.substr(3));
}

// ---- copy and move forms ----------------------------------------------------------------------

TEST(Strings, CopyFormTakesTheSourceHeadersUnits) {
  Fresh();
  Str src, dst;
  Init(src, 8);
  Init(dst, 0);
  std::u16string u = Units(9);
  AssignUnits(src, u.data(), 9);
  // Both strings own their characters afterwards, so changing or destroying one leaves the other
  // intact.
  Exec(RTSStringAssign, {0, 0, STR_COPY_FORM, 0, A(&src), A(&dst), 0});
  EXPECT_EQ(Text(dst), u);
  EXPECT_NE(dst.h.characters, src.h.characters);
}

TEST(Strings, MoveFormTakesOverABlockAndCopiesInlineContents) {
  Fresh();
  Str src, dst;
  Init(src, 8);
  Init(dst, 0);
  std::u16string u = Units(9);
  AssignUnits(src, u.data(), 9);
  uint16_t *chars = src.h.characters;
  Exec(RTSStringAssign, {0, 0, STR_MOVE_FORM, 0, A(&src), A(&dst), 0});
  EXPECT_EQ(dst.h.characters, chars);
  EXPECT_EQ(Text(dst), u);
  EXPECT_TRUE(IsInline(src));
  // Nine units took a class 5 block that now belongs to dst. Destroying src must leave this list's
  // head alone, or the block would be in use and on the free list at once.
  uint32_t head = ListHead(5);
  Exec(RTSStringHeaderDestroy, {0x1234, 0, 0, 0, 0, A(&src), 0});
  EXPECT_EQ(ListHead(5), head) << "a moved-away buffer is not released again";
  // An inline source is copied.
  Init(src, 8);
  // Three units fit the 8 inline bytes, so there is no block to hand over. The copy goes into the
  // block dst already has, which stays.
  AssignUnits(src, u.data(), 3);
  Exec(RTSStringAssign, {0, 0, STR_MOVE_FORM, 0, A(&src), A(&dst), 0});
  EXPECT_EQ(Text(dst), u.substr(0, 3));
  EXPECT_EQ(dst.h.characters, chars);
}

TEST(Strings, MoveRoutineReleasesTheOldBufferAndGoesBackInline) {
  Fresh();
  Str src, dst;
  Init(src, 16);
  Init(dst, 16);
  std::u16string u = Units(12);
  AssignUnits(dst, u.data(), 12);
  uint32_t dstBlock = Block(dst);
  AssignUnits(src, u.data(), 5);
  // Unlike the move form of assignment, this routine releases the destination's block even when
  // the source is inline. The 12 units, 24 bytes, were in class 5, and the five moved ones fit the
  // 16 inline bytes.
  Exec(RTSStringMove, {0, 0, 0, 0, A(&src), A(&dst), 0});
  EXPECT_EQ(ListHead(5), dstBlock);
  EXPECT_TRUE(IsInline(dst));
  EXPECT_EQ(dst.h.capacity, 16u);
  EXPECT_EQ(Text(dst), u.substr(0, 5));
  // From a block: the destination takes it, the source points at its inline area.
  AssignUnits(src, u.data(), 12);
  uint32_t srcBlock = Block(src);
  Exec(RTSStringMove, {0, 0, 0, 0, A(&src), A(&dst), 0});
  EXPECT_EQ(Block(dst), srcBlock);
  EXPECT_EQ(Text(dst), u);
  EXPECT_TRUE(IsInline(src));
}

TEST(Strings, DestroyReleasesAnOwnedBlockOnlyAndKeepsEax) {
  Fresh();
  Str s;
  Init(s, 8);
  HarnessCallRecord r = Exec(RTSStringHeaderDestroy, {0xABCD, 0, 0, 0, 0, A(&s), 0});
  EXPECT_EQ(r.out.eax, 0xABCDu);
  // An inline string owns no block, so the list of the class that 8 bytes would suggest is
  // unchanged.
  EXPECT_EQ(ListHead(3), gSeeded[3][0]);
  std::u16string u = Units(5);
  AssignUnits(s, u.data(), 5);
  uint32_t block = Block(s);
  Exec(RTSStringHeaderDestroy, {0, 0, 0, 0, 0, A(&s), 0});
  // Five units, 10 bytes, exceed the 8 inline bytes and take class 4. The released block becomes
  // the list head and links to the one still waiting there.
  EXPECT_EQ(ListHead(4), block);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>(block), gSeeded[4][1]);
}

// ---- append, concatenate, resize: growth across a class boundary ------------------------------

TEST(Strings, AppendToAFullBlockMovesToTheNextClass) {
  for (void (*append)() : {RTSStringAppend, RTSStringAssignAppend}) {
    Fresh();
    Str s;
    Init(s, 0);
    std::u16string u = Units(6);
    AssignUnits(s, u.data(), 6);
    // Makes sure that the block is exactly full: 6 units in 12 bytes. One more unit must then
    // force the growth.
    ASSERT_EQ(s.h.capacity, 2 * s.h.length);
    uint32_t old = Block(s);
    // The result is the ecx units at esi followed by the unit in eax. Here esi points into the
    // string's own old block, so its units have to be copied before that block is released.
    Exec(append, {u'Z', 0, 6, 0, A(s.h.characters), A(&s), 0});
    EXPECT_EQ(Text(s), u + u"Z");
    EXPECT_EQ(s.h.capacity, 28u);
    EXPECT_EQ(ListHead(4), old) << "the old block goes back to its own class";
    // Room left: stored in place.
    uint32_t now = Block(s);
    Exec(append, {u'Y', 0, 7, 0, A(s.h.characters), A(&s), 0});
    EXPECT_EQ(Block(s), now);
    EXPECT_EQ(Text(s), u + u"ZY");
    // From another string's units.
    Exec(append, {u'!', 0, 3, 0, A(u.data() + 2), A(&s), 0});
    // The old contents are replaced and not extended when the units come from elsewhere: three
    // units from position 2 of u, then the new one.
    EXPECT_EQ(Text(s), u.substr(2, 3) + u"!");
  }
}

struct ConcatCase {
  const char *what;
  int aIsDest, bIsDest;  // part given by the destination's own header
  uint32_t destUnits, otherUnits;
};
class Concatenate : public testing::TestWithParam<ConcatCase> {};

TEST_P(Concatenate, JoinsBothPartsWhereverTheyLie) {
  const ConcatCase c = GetParam();
  Fresh();
  Str d, o;
  Init(d, 32);
  Init(o, 0);
  std::u16string du = Units(c.destUnits, u'a'), ou = Units(c.otherUnits, u'A');
  AssignUnits(d, du.data(), c.destUnits);
  AssignUnits(o, ou.data(), c.otherUnits);
  std::u16string a = c.aIsDest ? du : ou, b = c.bIsDest ? du : ou;
  // The first part is given by ecx and esi, the second by eax and edx. With the copy form, the
  // parts are headers and may be the destination itself.
  Exec(RTSStringConcatenate, {STR_COPY_FORM, 0, STR_COPY_FORM, A(c.bIsDest ? &d : &o),
                       A(c.aIsDest ? &d : &o), A(&d), 0});
  EXPECT_EQ(Text(d), a + b) << c.what;
}

// The destination has 32 inline bytes, room for 16 units: twice 8 just fits and twice 9 needs a
// block. When the destination is the second part, its units must move up before the first part is
// written over them.
INSTANTIATE_TEST_SUITE_P(
    Strings, Concatenate,
    testing::Values(ConcatCase{"self first, fits", 1, 0, 3, 4},
              ConcatCase{"self first, grows", 1, 0, 10, 10},
              ConcatCase{"self twice", 1, 1, 8, 0},
              ConcatCase{"self twice, grows", 1, 1, 9, 0},
              ConcatCase{"self second, fits", 0, 1, 3, 4},
              ConcatCase{"self second, grows", 0, 1, 10, 10},
              ConcatCase{"other twice", 0, 0, 2, 5},
              ConcatCase{"empty parts", 0, 0, 4, 0}));

TEST(Strings, ConcatenateTakesCountedParts) {
  Fresh();
  Str d;
  Init(d, 0);
  std::u16string a = Units(5), b = Units(12, u'K');
  Exec(RTSStringConcatenate, {12, 0, 5, A(b.data()), A(a.data()), A(&d), 0});
  EXPECT_EQ(Text(d), a + b);
  // 5 + 12 = 17 units are 34 bytes, too many for the 28 of class 5, so class 6 is taken.
  EXPECT_EQ(d.h.capacity, 60u);
}

TEST(Strings, ResizeKeepsTheUnitsAndGrowsByTheTightRule) {
  Fresh();
  Str s;
  Init(s, 8);
  std::u16string u = Units(4);
  AssignUnits(s, u.data(), 4);
  Exec(RTSStringResize, {2, 0, 0, 0, 0, A(&s), 0});
  EXPECT_TRUE(IsInline(s));
  EXPECT_EQ(s.h.length, 2u);
  // Shrinking changed only the length. Growing back to four within the same area brings the two
  // hidden units into view again.
  Exec(RTSStringResize, {4, 0, 0, 0, 0, A(&s), 0});
  EXPECT_EQ(Text(s), u);
  // Seven units, 14 bytes, exceed the 8 inline bytes and move to class 5. The contents of the
  // three new units are not specified, so only the first four are compared.
  Exec(RTSStringResize, {7, 0, 0, 0, 0, A(&s), 0});
  EXPECT_EQ(s.h.length, 7u);
  EXPECT_EQ(s.h.capacity, 28u);
  EXPECT_EQ(Text(s).substr(0, 4), u);
}

// ---- stack words ------------------------------------------------------------------------------

TEST(Strings, MakeFromStackWords) {
  Fresh();
  Str s;
  Init(s, 0);
  HarnessCallRecord r = Exec(RTSMakeStringTOS, {0, 0, 0, 0, 0, A(&s), 0});
  EXPECT_EQ(s.h.length, 0u);
  EXPECT_EQ(r.out.edx, 0u);
  // Exec leaves one word on the stack in each call. With a count of zero it must still be there, 4
  // bytes below the top.
  EXPECT_EQ(r.outEsp, GrainStackTop() - 4) << "nothing is popped";
  // Only the low 16 bits of the stack word become a unit, so the FFFF above 0041 must vanish. One
  // unit takes class 4 here, while a plain assignment of one unit takes class 3.
  r = Exec(RTSMakeStringTOS, {0, 0, 1, 0, 0, A(&s), 0}, 0xFFFF0041);
  EXPECT_EQ(Text(s), u"A");
  EXPECT_EQ(s.h.capacity, 12u);
  EXPECT_EQ(Block(s), gSeeded[4][0]);
  EXPECT_EQ(r.out.edx, 1u);
  EXPECT_EQ(r.out.edi, A(s.h.characters));
  EXPECT_EQ(r.outEsp, GrainStackTop()) << "the word is popped";
}

// ---- pieces -----------------------------------------------------------------------------------

enum Piece { kPrefix, kRest, kSubstring, kSegment };
struct PieceCase {
  Piece piece;
  uint32_t pos, count;  // pos: p, s or e as the routine takes it
  uint32_t from, units; // expected: 0-based start in the source and number of units
};
class Pieces : public testing::TestWithParam<PieceCase> {};

// The prefix uses only the count and the rest only the position, both in ecx. The other two take
// the count in ecx and the position in edx.
HarnessCallRecord RunPiece(Piece p, Str &dst, Str &src, uint32_t pos, uint32_t count) {
  switch (p) {
    case kPrefix: return Exec(RTSStringPrefix, {0, 0, count, 0, A(&src), A(&dst), 0});
    case kRest: return Exec(RTSStringRest, {0, 0, pos, 0, A(&src), A(&dst), 0});
    case kSubstring: return Exec(RTSStringSubstring, {0, 0, count, pos, A(&src), A(&dst), 0});
    default: return Exec(RTSStringSegment, {0, 0, count, pos, A(&src), A(&dst), 0});
  }
}

TEST_P(Pieces, CutsTheRightUnits) {
  const PieceCase c = GetParam();
  Fresh();
  Str src, dst;
  Init(src, 0);
  Init(dst, 8);
  std::u16string u = Units(10);
  AssignUnits(src, u.data(), 10);
  std::u16string old = Units(3, u'Q');
  // The destination starts with other text, so leftovers of it would show, above all when the
  // piece is empty.
  AssignUnits(dst, old.data(), 3);
  RunPiece(c.piece, dst, src, c.pos, c.count);
  EXPECT_EQ(Text(dst), u.substr(c.from, c.units));
  EXPECT_EQ(Text(src), u);
}

// Positions count from 1, and a segment ends just before its position: end 6 with 2 units gives
// the units at 4 and 5, so 6 - 1 - 2 = 3 from zero. Position 11 in ten units is still allowed and
// gives an empty rest or substring.
INSTANTIATE_TEST_SUITE_P(
    Strings, Pieces,
    testing::Values(PieceCase{kPrefix, 0, 0, 0, 0}, PieceCase{kPrefix, 0, 4, 0, 4},
              PieceCase{kPrefix, 0, 10, 0, 10}, PieceCase{kRest, 1, 0, 0, 10},
              PieceCase{kRest, 10, 0, 9, 1}, PieceCase{kRest, 11, 0, 10, 0},
              PieceCase{kSubstring, 1, 3, 0, 3}, PieceCase{kSubstring, 4, 5, 3, 5},
              PieceCase{kSubstring, 11, 0, 10, 0}, PieceCase{kSubstring, 8, 3, 7, 3},
              PieceCase{kSegment, 1, 0, 0, 0}, PieceCase{kSegment, 11, 10, 0, 10},
              PieceCase{kSegment, 6, 2, 3, 2}, PieceCase{kSegment, 11, 0, 10, 0}));

TEST(Strings, PrefixOfItselfOnlyShortens) {
  Fresh();
  Str s;
  Init(s, 0);
  std::u16string u = Units(9);
  AssignUnits(s, u.data(), 9);
  uint16_t *chars = s.h.characters;
  Exec(RTSStringPrefix, {0, 0, 4, 0, A(&s), A(&s), 0});
  EXPECT_EQ(s.h.characters, chars);
  EXPECT_EQ(Text(s), u.substr(0, 4));
  // The string has four units by now, so the rest from position 2 is three units, shifted down
  // within the same buffer.
  Exec(RTSStringRest, {0, 0, 2, 0, A(&s), A(&s), 0});
  EXPECT_EQ(Text(s), u.substr(1, 3));
}

// ---- index stops --------------------------------------------------------------------------------

struct StopCase {
  const char *what;
  int routine;  // 0 apply, 1 apply address, 2..5 the pieces
  uint32_t pos, count;
  const char *report;
};
class IndexStops : public testing::TestWithParam<StopCase> {};

void StopRun(const StopCase &c) {
  Fresh();
  Str src, dst;
  Init(src, 0);
  Init(dst, 0);
  std::u16string u = Units(5);
  AssignUnits(src, u.data(), 5);
  // The two apply routines take the length in eax and the characters in edx and never see a
  // header. The pieces read the length from the source header.
  if (c.routine < 2)
    Exec(c.routine == 0 ? RTSStringApply : RTSStringApplyAddress,
        {5, 0, c.pos, A(src.h.characters), 0, 0, 0});
  else
    RunPiece(Piece(c.routine - 2), dst, src, c.pos, c.count);
  std::_Exit(0);
}

TEST_P(IndexStops, StopWithStatus14AndThePositionAndLength) {
  const StopCase c = GetParam();
  EXPECT_EXIT(StopRun(c), testing::ExitedWithCode(14), c.report)
      << c.what;
}

// Substring and segment report the count and not the position: start 4 with 3 units would end at
// 6, past the five units, and prints 3. A segment's end may be at most length + 1, so end 8 stops
// whatever the count.
INSTANTIATE_TEST_SUITE_P(
    Strings, IndexStops,
    testing::Values(StopCase{"apply 0", 0, 0, 0, "index stop 0 length 5"},
              StopCase{"apply length+1", 0, 6, 0, "index stop 6 length 5"},
              StopCase{"address 0", 1, 0, 0, "index stop 0 length 5"},
              StopCase{"address length+1", 1, 6, 0, "index stop 6 length 5"},
              StopCase{"prefix length+1", 2, 0, 6, "index stop 6 length 5"},
              StopCase{"rest 0", 3, 0, 0, "index stop 0 length 5"},
              StopCase{"rest length+2", 3, 7, 0, "index stop 7 length 5"},
              StopCase{"substring start 0", 4, 0, 2, "index stop 2 length 5"},
              StopCase{"substring past the end", 4, 4, 3, "index stop 3 length 5"},
              StopCase{"segment end 0", 5, 0, 1, "index stop 1 length 5"},
              StopCase{"segment end 1, one unit", 5, 1, 1, "index stop 1 length 5"},
              StopCase{"segment count above end-1", 5, 4, 4, "index stop 4 length 5"},
              StopCase{"segment end past the string", 5, 8, 2, "index stop 2 length 5"}));

TEST(Strings, ApplyReadsAndAddressesTheUnitAtAPosition) {
  // 0xFFFF shows that the unit is extended with zeros: a sign-extended one would come back as
  // 0xFFFFFFFF.
  std::u16string u = u"xy\xFFFFz";
  for (uint32_t p = 1; p <= 4; p++) {
    HarnessCallRecord r = Exec(RTSStringApply, {4, 0, p, A(u.data()), 0, 0, 0});
    EXPECT_EQ(r.out.eax, uint32_t(u[p - 1]));
    EXPECT_EQ(r.out.edx, A(u.data() + p - 1));
    r = Exec(RTSStringApplyAddress, {4, 0, p, A(u.data()), 0, 0, 0});
    EXPECT_EQ(r.out.eax, A(u.data() + p - 1));
  }
}

// ---- compare, find, size ----------------------------------------------------------------------

extern "C" uint32_t StringCompareFlags(const char16_t *a, uint32_t la, const char16_t *b, uint32_t lb);

struct CompareCase {
  const char16_t *a, *b;
  uint32_t la, lb;
  bool equal, aBelow;  // aBelow: carry flag (A's length or first differing unit is lower)
};
class Compare : public testing::TestWithParam<CompareCase> {};

TEST_P(Compare, SetsZeroOnlyForEqualStrings) {
  const CompareCase c = GetParam();
  // In the x86 flags, 0x40 is the zero flag and 1 the carry flag. Carry is looked at only for
  // unequal strings.
  uint32_t flags = StringCompareFlags(c.a, c.la, c.b, c.lb);
  EXPECT_EQ((flags & 0x40) != 0, c.equal);
  if (!c.equal) {
    EXPECT_EQ((flags & 1) != 0, c.aBelow);
  }
}

// This is not dictionary order: a shorter string ranks below a longer one whatever its units, so
// "b" is below "ab". The 0x8000 and 0x7FFF pair shows that units compare unsigned.
INSTANTIATE_TEST_SUITE_P(
    Strings, Compare,
    testing::Values(CompareCase{u"", u"", 0, 0, true, false},
              CompareCase{u"ab", u"ab", 2, 2, true, false},
              CompareCase{u"ab", u"abc", 2, 3, false, true},
              CompareCase{u"abc", u"ab", 3, 2, false, false},
              CompareCase{u"abd", u"abc", 3, 3, false, false},
              CompareCase{u"a\x8000", u"a\x7FFF", 2, 2, false, false},
              CompareCase{u"a\x7FFF", u"a\x8000", 2, 2, false, true}));

TEST(Strings, CompareOfDifferentLengthsReadsNoUnits) {
  // Character pointers that would fault if read.
  uint32_t flags = StringCompareFlags(reinterpret_cast<const char16_t *>(16), 2,
                                reinterpret_cast<const char16_t *>(16), 3);
  EXPECT_EQ(flags & 0x40, 0u);
}

struct FindCase {
  const char16_t *pattern, *subject;
  // Both are positions counted from 1, and an expected 0 means not found.
  uint32_t from, expected;
};
class FindNext : public testing::TestWithParam<FindCase> {};

TEST_P(FindNext, FindsTheFirstOccurrenceAtOrAfterThePosition) {
  const FindCase c = GetParam();
  Fresh();
  Str p, s;
  Init(p, 64);
  Init(s, 64);
  std::u16string pu = c.pattern, su = c.subject;
  AssignUnits(p, pu.data(), pu.size());
  AssignUnits(s, su.data(), su.size());
  HarnessCallRecord r = Exec(RTSStringFindNext, {c.from, 0, 0, 0, A(&s), A(&p), 0});
  EXPECT_EQ(r.out.eax, c.expected);
}

// An empty pattern gives 1 even when the search starts at 2. A start past the end gives 0 and no
// stop, and "cb" from 4 gives 0 because just one unit is left there. "aa" in "aaa" from 2 shows
// that overlapping occurrences count.
INSTANTIATE_TEST_SUITE_P(
    Strings, FindNext,
    testing::Values(FindCase{u"", u"abc", 2, 1}, FindCase{u"", u"", 1, 1},
              FindCase{u"b", u"abcb", 1, 2}, FindCase{u"b", u"abcb", 3, 4},
              FindCase{u"cb", u"abcb", 1, 3}, FindCase{u"abcb", u"abcb", 1, 1},
              FindCase{u"abcbx", u"abcb", 1, 0}, FindCase{u"b", u"abcb", 5, 0},
              FindCase{u"cb", u"abcb", 4, 0}, FindCase{u"aa", u"aaa", 2, 2},
              FindCase{u"x", u"abcb", 1, 0}));

TEST(Strings, SizeAndInitialisation) {
  Fresh();
  Str s;
  Init(s, 24);
  EXPECT_EQ(s.h.length, 0u);
  EXPECT_TRUE(IsInline(s));
  EXPECT_EQ(s.h.capacity, 24u);
  std::u16string u = Units(7);
  AssignUnits(s, u.data(), 7);
  HarnessCallRecord r = Exec(RTSStringSize, {0, 0, 0, 0, 0, A(&s), 0});
  EXPECT_EQ(r.out.eax, 7u);
}

}  // namespace

namespace {

// Lengths beyond the largest block end in the storage stop instead of a wrapped size.
struct TooLongCase {
  const char *what;
  int routine;  // 0 assign, 1 resize, 2 concatenate, 3 append
  uint32_t n, m;
};
class TooLong : public testing::TestWithParam<TooLongCase> {};

void TooLongRun(const TooLongCase &c) {
  Fresh();
  Str s;
  Init(s, 8);
  // The counts go far beyond these four units, so the stop has to come before any copying.
  // Otherwise the routine would read past the array.
  static const char16_t units[4] = {u'a', u'b', u'c', u'd'};
  switch (c.routine) {
    case 0: Exec(RTSStringAssign, {0, 0, c.n, 0, A(units), A(&s), 0}); break;
    case 1: Exec(RTSStringResize, {c.n, 0, 0, 0, 0, A(&s), 0}); break;
    case 2: Exec(RTSStringConcatenate, {c.m, 0, c.n, A(units), A(units), A(&s), 0}); break;
    default: Exec(RTSStringAppend, {u'x', 0, c.n, 0, A(units), A(&s), 0}); break;
  }
  std::_Exit(0);
}

TEST_P(TooLong, EndsInTheStorageStop) {
  const TooLongCase c = GetParam();
  EXPECT_EXIT(TooLongRun(c), testing::ExitedWithCode(6), "STOP RTSStorageAllocationFailure eax=31")
      << c.what;
}

// 2^31 + 1 units doubled to bytes wrap to 2 in 32 bits, and 0xFFFFFFF0 + 0x20 units wrap to 0x10.
// Without a wrap, a 2^30-byte block holds 2^30 - 4 bytes, or 536870910 units, so 536870911 is the
// first count too many.
INSTANTIATE_TEST_SUITE_P(
    Strings, TooLong,
    testing::Values(TooLongCase{"assign 2^31 + 1 units", 0, 0x80000001u, 0},
                    TooLongCase{"assign one unit more than 2^30 bytes hold", 0, 536870911u, 0},
                    TooLongCase{"resize to 2^31 units", 1, 0x80000000u, 0},
                    TooLongCase{"concatenation whose length wraps", 2, 0xFFFFFFF0u, 0x20u},
                    TooLongCase{"concatenation of two halves", 2, 0x40000000u, 0x40000000u},
                    TooLongCase{"append to the longest count", 3, 0xFFFFFFFFu, 0}));

}  // namespace
