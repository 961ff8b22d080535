// Character classes and case maps over a table of code units: letters of both cases, the
// irregular case pairs, non-letters, units outside the tables' characters, and high bits of
// eax that are not part of the code unit.
#include <gtest/gtest.h>
#include <cstdint>

extern "C" uint32_t CallCharacterRoutine(int which, uint32_t eax);
extern "C" uint32_t gCharacterKept;

namespace {

enum { kKnown, kUpper, kLower, kOther, kLetter, kToLower, kToUpper, kOrdinal };

struct Case { uint32_t unit; bool known, upper, lower, other, letter; uint16_t toLower, toUpper; };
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
      EXPECT_EQ(uint32_t(bits[which]), CallCharacterRoutine(which, c.unit)) << which;
      EXPECT_GE(gCharacterKept, 1u);
    }
    EXPECT_EQ(c.toLower, CallCharacterRoutine(kToLower, c.unit));
    EXPECT_EQ(2u, gCharacterKept);
    EXPECT_EQ(c.toUpper, CallCharacterRoutine(kToUpper, c.unit));
    EXPECT_EQ(2u, gCharacterKept);
    EXPECT_EQ(c.unit, CallCharacterRoutine(kOrdinal, c.unit));
    EXPECT_EQ(2u, gCharacterKept);
  }
}

// Every unit outside the covered characters is in no class and maps to 0xFFFE.
TEST(CharacterRoutines, UnitsOutsideTheTables) {
  for (uint32_t u = 0x0100; u <= 0xFFFF; u += 0x00FD) {
    SCOPED_TRACE(testing::Message() << std::hex << u);
    for (int which = kKnown; which <= kLetter; ++which)
      EXPECT_EQ(0u, CallCharacterRoutine(which, u));
    EXPECT_EQ(0xFFFEu, CallCharacterRoutine(kToLower, u));
    EXPECT_EQ(0xFFFEu, CallCharacterRoutine(kToUpper, u));
  }
}

}  // namespace
