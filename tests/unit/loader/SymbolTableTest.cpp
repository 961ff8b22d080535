// The routine table: its hash, its names, lookups and the default extension of the file name.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "LoaderTestSupport.h"
#include "RTSGlobals.h"

namespace {

// The bucket is the hash modulo 503: "AB" gives 65 * 16 + 66 = 1106, and 1106 - 2 * 503 = 100. The
// empty name stays at 0.
TEST(HashSymbolName, ExamplesOfTheTable) {
  struct Case { const wchar_t *name; uint32_t bucket; } cases[] = {
      {L"A", 65}, {L"AB", 100}, {L"RTSYield", 106}, {L"RTSForeignCall", 247}, {L"", 0}};
  for (const auto &c : cases) EXPECT_EQ(HashSymbolName(c.name), c.bucket) << c.name;
  // Reference ELF-style hash over 16-bit units.
  auto ref = [](const wchar_t *s) {
    uint32_t h = 0;
    for (; *s; ++s) {
      h = (h << 4) + static_cast<uint16_t>(*s);
      // Folds the top four bits back into bits 4 to 7 and clears them, so the next shift loses
      // nothing: 0x41000000 becomes 0x01000040.
      if (uint32_t g = h & 0xF0000000u) h = (h ^ (g >> 24)) & ~g;
    }
    return h % 503;
  };
  // Long enough for the high nibble to fold back.
  const wchar_t *longName = L"RTSDynamicArray1W1DLowerBound0InitializeEmpty";
  EXPECT_EQ(HashSymbolName(longName), ref(longName));
  // Units above 0xFF have to enter the hash in full, as the 16-bit cast in the reference does.
  const wchar_t wide[] = {0xFFFF, 0x8000, 0x1234, 0};
  EXPECT_EQ(HashSymbolName(wide), ref(wide));
  EXPECT_NE(HashSymbolName(wide), HashSymbolName(L"\u00FF\u0080\u0034"));
}

// Walks each chain to show that no name occurs twice and that each entry sits in the bucket its
// hash selects; an entry elsewhere could not be found by a lookup. Together with the total count,
// the loop over the indexes then shows that the table and the name list agree.
TEST(RoutineTable, EveryNameIsRegisteredOnceAndFound) {
  RegisterRTSSymbols();
  std::set<std::wstring> seen;
  int entries = 0;
  for (uint32_t b = 0; b < kRTSSymbolBuckets; ++b) {
    for (auto *e = RTSSymbolTable[b]; e; e = e->next) {
      ++entries;
      EXPECT_TRUE(seen.insert(e->name).second) << "registered twice";
      EXPECT_EQ(HashSymbolName(e->name), b);
      EXPECT_NE(e->address, 0u);
    }
  }
  EXPECT_EQ(entries, kRTSRoutineNameCount);
  for (int i = 0; i < kRTSRoutineNameCount; ++i) {
    EXPECT_EQ(AddressOf(RoutineName(i)), RoutineAddress(i)) << RoutineName(i);
  }
}

TEST(RoutineTable, LookupIsCaseSensitiveAndLeavesTheOutArgumentAlone) {
  RegisterRTSSymbols();
  wcscpy(gSymbolNameBuffer, L"rtsyield");
  // A recognisable value, to show that a failed lookup does not write its result.
  uint32_t out = 0xA5A5A5A5;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LookupRTSSymbol(&out));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: \"rtsyield\" not found in hash table!\n");
  EXPECT_EQ(out, 0xA5A5A5A5u);
  // A proper prefix of a registered name must fail as well. The capture here just keeps the
  // message out of the test's output.
  wcscpy(gSymbolNameBuffer, L"RTSYiel");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LookupRTSSymbol(&out));
  testing::internal::GetCapturedStdout();
}

TEST(RoutineTable, TheFourteenUnimplementedFeaturesShareOneStop) {
  const wchar_t *names[] = {L"CLONE_RTSSBCLDGotoExceptionHandler", L"CLONE_RTSSDCLDGotoExceptionHandler",
                            L"CLONE_RTSSWCLDGotoExceptionHandler", L"HGDisconnectPort", L"HGPortConnectionCount",
                            L"HGPortToPortIndex", L"RTSAtomicRegionEnter", L"RTSAtomicRegionExit", L"RTSGrainAttach",
                            L"RTSGrainDetach", L"RTSGrainResume", L"RTSGrainSuspend", L"RTSPoolDestroy",
                            L"RTSPoolInitialize"};
  std::set<uint32_t> addresses;
  // A set keeps one copy of equal addresses, so a size of 1 means that all fourteen names agree.
  for (auto *n : names) addresses.insert(AddressOf(n));
  EXPECT_EQ(addresses.size(), 1u);
  EXPECT_NE(*addresses.begin(), AddressOf(L"RTSYield"));
}

// The result is the smallest k with 2^k >= n, and 0 for n = 0. 2^24 + 1 is the first integer a
// float cannot hold and would be rounded down to 24; 0x80000001 needs 32, more than a 32-bit shift
// can express.
TEST(CeilLog2, SmallAndPowerOfTwoArguments) {
  struct Case { uint32_t n, k; } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4},
                                            {1u << 24, 24}, {(1u << 24) + 1, 25}, {0x80000001u, 32}};
  for (const auto &c : cases) EXPECT_EQ(CeilLog2(c.n), c.k) << c.n;
}

// A dot, an m and two more characters count as an extension, so prog.mxy is kept. Upper-case M
// needs the digit 0: prog.M0B is kept, prog.MOB with the letter O is extended. PROGM0B passes
// without a dot, yet the four-character aM0B does not.
TEST(DefaultExtension, AppendedUnlessTheNameEndsLikeAnObjectFile) {
  struct Case { const wchar_t *in, *out; } cases[] = {
      {L"prog", L"prog.m0b"},         {L"prog.m0b", L"prog.m0b"}, {L"prog.mxy", L"prog.mxy"},
      {L"PROGM0B", L"PROGM0B"},       {L"prog.M0B", L"prog.M0B"}, {L"prog.M0b", L"prog.M0b"},
      {L"prog.MOB", L"prog.MOB.m0b"}, {L"m0b", L"m0b.m0b"},       {L"x.m", L"x.m.m0b"},
      {L"aM0B", L"aM0B.m0b"},         {L"a.mq1", L"a.mq1"},       {L"", L".m0b"}};
  for (const auto &c : cases) {
    wcscpy(gObjectFileName, c.in);
    ApplyDefaultExtension();
    EXPECT_STREQ(gObjectFileName, c.out) << c.in;
  }
}

}  // namespace
