// The placeholder mechanism on a list of its own: each NOT_BUILT row stands in for its name as
// its column says, and a BUILT row makes nothing.
#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
void TestNotBuiltRoutine(void);
extern const uint32_t TestNotBuiltWord;
uint32_t TestNotBuiltZero(void);
// The built name of the list: the placeholder archive must not define it.
uint32_t TestBuiltRoutine(void) { return 7; }
}

TEST(Placeholders, AStopNamesItselfOnTheErrorStreamAndEndsWithStatus17) {
  EXPECT_EXIT(TestNotBuiltRoutine(), ::testing::ExitedWithCode(17), "^RTS: TestNotBuiltRoutine not built yet\n$");
}

TEST(Placeholders, StandInsThatDoNotStop) {
  EXPECT_EQ(TestNotBuiltWord, 0x1234u);
  EXPECT_EQ(TestNotBuiltZero(), 0u);
  EXPECT_EQ(TestBuiltRoutine(), 7u);
}
