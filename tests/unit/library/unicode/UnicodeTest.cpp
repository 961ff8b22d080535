// Character classes and case maps over a table of code units: letters of both cases, the
// irregular case pairs, non-letters, units outside the tables' characters, and high bits of
// eax that are not part of the code unit.
#include <gtest/gtest.h>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "support/RegisterCall.h"

extern "C" {
// These are declared without parameters because their operands travel in registers: the unit goes
// in through eax and the answer comes back in eax. Call them through CallCharacterRoutine, not as
// ordinary C functions.
void RTSIsKnownCharacter();
void RTSIsLetterUppercase();
void RTSIsLetterLowercase();
void RTSIsLetterOther();
void RTSIsLetter();
void RTSLowercase();
void RTSUppercase();
void RTSCharacterOrdinal();
}

namespace {

// Whether the last call kept edx, esi and edi (1), and ecx too (2), where the routine may not
// change it; 0 otherwise.
uint32_t gCharacterKept;

// Calls character routine `which` with the unit in eax and patterns in the other registers.
uint32_t CallCharacterRoutine(int which, uint32_t eax) {
  // Indexed by the kKnown to kOrdinal enumerators, so both lists must keep the same order; a swap
  // would call the wrong routine without any compile error.
  static void (*const routines[])() = {RTSIsKnownCharacter, RTSIsLetterUppercase, RTSIsLetterLowercase,
                                       RTSIsLetterOther,    RTSIsLetter,          RTSLowercase,
                                       RTSUppercase,        RTSCharacterOrdinal};
  RegisterCall call{};
  call.routine = reinterpret_cast<const void *>(routines[which]);
  call.eax = eax;
  call.ebx = which;
  // The patterns in ecx, edx, esi and edi are distinct and nonzero, so a routine that clears or
  // swaps them is noticed. The same literals are compared after the call and must change together.
  call.ecx = 0x13572468;
  call.edx = 0x2468ACE0;
  call.esi = 0x0BADF00D;
  call.edi = 0x600DCAFE;
  call.flags = kCallEnter;
  RunRegisterCall(&call);
  // Reset on each call, so the value describes only the latest one and has to be checked before
  // the next call.
  gCharacterKept = 0;
  if (call.edxOut == 0x2468ACE0 && call.esiOut == 0x0BADF00D && call.ediOut == 0x600DCAFE)
    gCharacterKept = call.ecxOut == 0x13572468 ? 2 : 1;
  return call.eaxOut;
}

// The first five values also index bits[] in the tests, whose loops run from kKnown to kLetter. A
// new class routine has to be placed inside that range and added to both bits[] arrays as well as
// to routines[].
enum { kKnown, kUpper, kLower, kOther, kLetter, kToLower, kToUpper, kOrdinal };

// The unit is 32 bits wide so that a row can set bits above the code unit, while the two mapped
// values are plain 16-bit units.
struct Case { uint32_t unit; bool known, upper, lower, other, letter; uint16_t toLower, toUpper; };
// Rows with known false expect 0xFFFE from both maps. Some pairs leave the first 256 units: 0x00FF
// goes up to 0x0178 and 0x00B5 to 0x039C, while 0x00DF is a lower-case letter that maps to itself
// both ways.
constexpr Case kCases[] = {
    // unit    known  upper  lower  other  letter  lower   upper
    {0x0000, true, false, false, false, false, 0x0000, 0x0000},
    {0x0030, true, false, false, false, false, 0x0030, 0x0030},
    {0x0041, true, true, false, false, true, 0x0061, 0x0041},
    {0x005A, true, true, false, false, true, 0x007A, 0x005A},
    {0x005B, true, false, false, false, false, 0x005B, 0x005B},
    {0x0060, true, false, false, false, false, 0x0060, 0x0060},
    {0x0061, true, false, true, false, true, 0x0061, 0x0041},
    {0x007A, true, false, true, false, true, 0x007A, 0x005A},
    {0x007F, true, false, false, false, false, 0x007F, 0x007F},
    {0x00AA, true, false, false, true, true, 0x00AA, 0x00AA},
    {0x00B5, true, false, true, false, true, 0x00B5, 0x039C},
    {0x00BA, true, false, false, true, true, 0x00BA, 0x00BA},
    {0x00C0, true, true, false, false, true, 0x00E0, 0x00C0},
    {0x00D7, true, false, false, false, false, 0x00D7, 0x00D7},
    {0x00DE, true, true, false, false, true, 0x00FE, 0x00DE},
    {0x00DF, true, false, true, false, true, 0x00DF, 0x00DF},
    {0x00F7, true, false, false, false, false, 0x00F7, 0x00F7},
    {0x00FF, true, false, true, false, true, 0x00FF, 0x0178},
    {0xD800, false, false, false, false, false, 0xFFFE, 0xFFFE},
    {0xE000, false, false, false, false, false, 0xFFFE, 0xFFFE},
    {0xFFFE, false, false, false, false, false, 0xFFFE, 0xFFFE},
    {0xFFFF, false, false, false, false, false, 0xFFFE, 0xFFFE},
    // Only the low 16 bits are the unit.
    {0x10041, true, true, false, false, true, 0x0061, 0x0041},
    {0xFFFF00E9, true, false, true, false, true, 0x00E9, 0x00C9},
};

TEST(CharacterRoutines, ClassesAndCaseMaps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.unit);
    const bool bits[] = {c.known, c.upper, c.lower, c.other, c.letter};
    for (int which = kKnown; which <= kLetter; ++which) {
      // The whole of eax is compared, so a class routine must return exactly 0 or 1, not just some
      // nonzero value.
      EXPECT_EQ(uint32_t(bits[which]), CallCharacterRoutine(which, c.unit)) << which;
      // Class routines may change ecx, so 1 is enough here; the maps and the ordinal below must
      // reach 2.
      EXPECT_GE(gCharacterKept, 1u);
    }
    // The expected value widens to 32 bits, so high bits of the input must not leak into the
    // result: 0xFFFF00E9 has to give 0x000000E9.
    EXPECT_EQ(c.toLower, CallCharacterRoutine(kToLower, c.unit));
    EXPECT_EQ(2u, gCharacterKept);
    EXPECT_EQ(c.toUpper, CallCharacterRoutine(kToUpper, c.unit));
    EXPECT_EQ(2u, gCharacterKept);
    // Unlike the maps, the ordinal hands back all 32 bits, so 0x10041 is expected to stay 0x10041.
    EXPECT_EQ(c.unit, CallCharacterRoutine(kOrdinal, c.unit));
    EXPECT_EQ(2u, gCharacterKept);
  }
}

// Entries that differ between versions of the database, and the irregular case pairs.
struct EdgeCase { int which; uint32_t unit, result; };
// The result is 0 or 1 for a class routine and a code unit for a map. 0x01C5 is a title-case
// letter: kLetter holds but upper, lower and other do not, and it maps up to 0x01C4 and down to
// 0x01C6. Pairs need not reverse, as 0x212A lowers to 0x006B, the ordinary k. 0x00DF stays itself
// because its full upper-case form is two letters, which one unit cannot hold.
constexpr EdgeCase kEdges[] = {
    {kKnown, 0x0000, 1}, {kKnown, 0xFFFD, 1}, {kKnown, 0x4E00, 1}, {kKnown, 0x0378, 0},
    {kKnown, 0xD800, 0}, {kKnown, 0xDFFF, 0}, {kKnown, 0xE000, 0}, {kKnown, 0xF8FF, 0},
    {kKnown, 0xFFFE, 0}, {kKnown, 0xFFFF, 0}, {kKnown, 0xA7AE, 0}, {kKnown, 0x1C80, 0},
    {kKnown, 0x0860, 0}, {kKnown, 0x08B6, 0}, {kKnown, 0xFDD0, 0},
    {kLetter, 0x01C5, 1}, {kUpper, 0x01C5, 0}, {kLower, 0x01C5, 0}, {kOther, 0x01C5, 0},
    {kLetter, 0x02B0, 1}, {kUpper, 0x02B0, 0}, {kLower, 0x02B0, 0}, {kOther, 0x02B0, 0},
    {kOther, 0x10D0, 1}, {kLower, 0x10D0, 0}, {kOther, 0x10FA, 1}, {kOther, 0x10FD, 1},
    {kOther, 0x10FF, 1}, {kToLower, 0x10D0, 0x10D0}, {kToUpper, 0x10D0, 0x10D0},
    {kToUpper, 0x10FF, 0x10FF}, {kOther, 0x1885, 1}, {kLetter, 0x1886, 1},
    {kLetter, 0x1CF2, 0}, {kLetter, 0x1CF3, 0}, {kOther, 0x1CF2, 0},
    {kToLower, 0xA7AE, 0xFFFE}, {kToUpper, 0x1C80, 0xFFFE}, {kToLower, 0x08B6, 0xFFFE},
    {kToLower, 0x0130, 0x0069}, {kToUpper, 0x00DF, 0x00DF}, {kToUpper, 0x0149, 0x0149},
    {kToUpper, 0x01F0, 0x01F0}, {kToUpper, 0x1F80, 0x1F88}, {kToUpper, 0x0345, 0x0399},
    {kToLower, 0x1E9E, 0x00DF}, {kToLower, 0x0007, 0x0007}, {kToUpper, 0x009F, 0x009F},
    {kToLower, 0xE000, 0xFFFE}, {kToUpper, 0xD800, 0xFFFE}, {kToLower, 0xFFFF, 0xFFFE},
    {kToLower, 0x212A, 0x006B}, {kToLower, 0x2160, 0x2170}, {kToLower, 0x0041, 0x0061},
    {kToUpper, 0x03C2, 0x03A3}, {kToUpper, 0x0131, 0x0049}, {kToUpper, 0x01C5, 0x01C4},
    {kToLower, 0x01C5, 0x01C6},
};

TEST(CharacterRoutines, VersionEdges) {
  for (const EdgeCase& e : kEdges)
    EXPECT_EQ(e.result, CallCharacterRoutine(e.which, e.unit))
        << std::hex << "routine " << e.which << " unit " << e.unit;
}

// Every entry of all seven tables against the database's own categories and mappings, kept
// in a second form (category runs and mapping triples) written by the same generator.
struct CategoryRun { uint32_t first; char name[3]; };
// Must be declared before the include below, whose data uses it. Units without a triple map to
// themselves.
struct CaseTriple { uint32_t unit, lower, upper; };
#include "Unicode8Reference.inc"

TEST(CharacterRoutines, EveryEntryOfEveryTable) {
  std::vector<std::string> category(65536);
  for (size_t i = 0; i < std::size(kCategoryRuns); ++i) {
    // A run reaches up to the start of the next one, and the last run up to 65536, so the runs
    // must be in ascending order.
    uint32_t end = i + 1 < std::size(kCategoryRuns) ? kCategoryRuns[i + 1].first : 65536;
    for (uint32_t c = kCategoryRuns[i].first; c < end; ++c) category[c] = kCategoryRuns[i].name;
  }
  std::vector<uint32_t> lower(65536), upper(65536);
  for (uint32_t c = 0; c < 65536; ++c) lower[c] = upper[c] = c;
  for (const CaseTriple& t : kCaseTriples) {
    lower[t.unit] = t.lower;
    upper[t.unit] = t.upper;
  }
  unsigned counts[5] = {}, movedLower = 0, movedUpper = 0, failures = 0;
  // Stops after the unit that brings the failures to 20, so that a badly wrong table does not
  // flood the log. The totals at the end then fall short and may fail too.
  for (uint32_t c = 0; c < 65536 && failures < 20; ++c) {
    const std::string& g = category[c];
    // A unit before the first run would still have an empty category; this ends the test there
    // instead of treating it as a known non-letter.
    ASSERT_EQ(2u, g.size()) << std::hex << c;
    // Unassigned, private-use and surrogate units are the unknown ones; control characters such as
    // 0x0007 are known.
    const bool known = g != "Cn" && g != "Co" && g != "Cs";
    // The letter class takes every category starting with L, including title-case and modifier
    // letters, which none of the three narrower classes accept.
    const uint32_t bits[] = {known, g == "Lu", g == "Ll", g == "Lo", g[0] == 'L'};
    for (int which = kKnown; which <= kLetter; ++which) {
      counts[which] += bits[which];
      uint32_t got = CallCharacterRoutine(which, c);
      if (got != bits[which]) {
        ++failures;
        ADD_FAILURE() << std::hex << "routine " << which << " unit " << c << " gave " << got;
      }
    }
    const uint32_t wantLower = known ? lower[c] : 0xFFFE, wantUpper = known ? upper[c] : 0xFFFE;
    movedLower += known && lower[c] != c;
    movedUpper += known && upper[c] != c;
    uint32_t gotLower = CallCharacterRoutine(kToLower, c);
    uint32_t gotUpper = CallCharacterRoutine(kToUpper, c);
    if (gotLower != wantLower || gotUpper != wantUpper) {
      ++failures;
      ADD_FAILURE() << std::hex << "unit " << c << " maps to " << gotLower << "/" << gotUpper
                    << ", expected " << wantLower << "/" << wantUpper;
    }
  }
  EXPECT_EQ(0u, failures);
  // The totals are tallied from the reference data, not from the routines' answers, so they catch
  // a reference that changed together with the tables. Letters exceed upper, lower and other
  // together by 48718 - 48456 = 262, the title-case and modifier letters.
  EXPECT_EQ(55181u, counts[kKnown]);
  EXPECT_EQ(1064u, counts[kUpper]);
  EXPECT_EQ(1369u, counts[kLower]);
  EXPECT_EQ(46023u, counts[kOther]);
  EXPECT_EQ(48718u, counts[kLetter]);
  EXPECT_EQ(1110u, movedLower);
  EXPECT_EQ(1118u, movedUpper);
}

}  // namespace
