// Merging, sizing and searching the critical-region and exception-handling tables.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include <windows.h>
#include "LoaderTestSupport.h"

// Builds small tables in vectors or scratch memory, points gCSTable or gEHTable at them, runs one
// loader function and compares the result with an independent computation. The entries linked into
// the program itself serve as the second half in the merge tests. The search tests depend on
// order: the global must hold start and end, then SizeTable must fill in the remaining fields, and
// only then can a search run. Where a function may stop the loader, gLoaderExitHook throws
// LoaderStop so that the test can read the status.
extern "C" const char TestRegionCode[];

namespace {

std::vector<CSEntry> OwnCS() { return {RTSOwnCSTableStart, RTSOwnCSTableEnd}; }
std::vector<EHEntry> OwnEH() { return {RTSOwnEHTableStart, RTSOwnEHTableEnd}; }
// Tables hold addresses as 32-bit words, so this cast compiles only where pointers have 32 bits.
uint32_t Addr(const void *p) { return reinterpret_cast<uint32_t>(p); }

TEST(OwnTables, DeclarationsAreCollectedBetweenTheMarkers) {
  auto cs = OwnCS();
  auto eh = OwnEH();
  uint32_t base = Addr(TestRegionCode);
  EXPECT_EQ(RTSOwnCSTableBytes() % CS_ENTRY_BYTES, 0u);
  EXPECT_EQ(RTSOwnEHTableBytes() % EH_ENTRY_BYTES, 0u);
  // The word at the end marker is readable and holds the highest possible program counter, just
  // behind the last own entry.
  EXPECT_EQ(*reinterpret_cast<const uint32_t *>(RTSOwnEHTableEnd), 0xFFFFFFFFu);
  auto region = std::find_if(cs.begin(), cs.end(), [&](const CSEntry &e) { return e.start == base + 3; });
  ASSERT_NE(region, cs.end());
  EXPECT_EQ(region->end, base + 4);
  EXPECT_EQ(region->flags, 0x800u);
  EXPECT_EQ(region->clone, 0u);
  auto handler = std::find_if(eh.begin(), eh.end(), [&](const EHEntry &e) { return e.pc == base + 2; });
  ASSERT_NE(handler, eh.end());
  EXPECT_EQ(handler->handler, base + 6);
  // The EH part is rounded up to a multiple of 16 before the CS part is added: 40 bytes would
  // count as (40 + 15) & ~15 = 48.
  EXPECT_EQ(CodeAreaReserveBytes(), 256 + ((RTSOwnEHTableBytes() + 15) & ~15u) + RTSOwnCSTableBytes());
}

// A scratch area holding a program CS_Table followed by room for the merge.
struct Scratch {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024 + 16);
  // Addition binds tighter than &, so the base is rounded up to 16 bytes before the offset is
  // added; 0x1008 becomes 0x1010. The 16 spare bytes in the vector pay for this rounding.
  uint32_t At(uint32_t off) { return (Addr(bytes.data()) + 15 & ~15u) + off; }
};

class CSMerge : public ::testing::TestWithParam<bool> {};

// Program code below the run-time system (its entries first) and above it (its entries last).
TEST_P(CSMerge, MergedTableIsSortedAndHoldsBothHalves) {
  bool programBelow = GetParam();
  Scratch s;
  uint32_t first = programBelow ? 0x1000 : 0xF0000000u;
  std::vector<CSEntry> prog;
  // Each entry's flags hold its index, which lets the test recognise the program's entries, and
  // their order, after the merge.
  for (uint32_t k = 0; k < 5; ++k) prog.push_back({first + 0x100 * k, first + 0x100 * k + 0x80, k, 0});
  uint32_t start = s.At(0x40);
  memcpy(reinterpret_cast<void *>(start), prog.data(), prog.size() * 16);
  gCSTable.start = start;
  gCSTable.end = start + prog.size() * 16;
  // The target lies above the program table by the rounded size of the own EH table. The program
  // table takes 5 * 16 = 80 bytes, so with a smaller distance source and target overlap and the
  // merge must not overwrite entries it has yet to move.
  uint32_t newStart = start + ((RTSOwnEHTableBytes() + 15) & ~15u);
  MergeCSTables(newStart);
  auto *merged = reinterpret_cast<const CSEntry *>(newStart);
  size_t n = prog.size() + OwnCS().size();
  std::vector<CSEntry> got(merged, merged + n);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto &a, auto &b) { return a.start < b.start; }));
  size_t progAt = programBelow ? 0 : OwnCS().size();
  for (size_t k = 0; k < prog.size(); ++k) EXPECT_EQ(got[progAt + k].flags, prog[k].flags);
  auto own = OwnCS();
  // The merged half is expected in ascending order, so the linked entries are sorted here before
  // the comparison, whatever order they were collected in.
  std::sort(own.begin(), own.end(), [](auto &a, auto &b) { return a.start < b.start; });
  size_t ownAt = programBelow ? prog.size() : 0;
  for (size_t k = 0; k < own.size(); ++k) {
    EXPECT_EQ(got[ownAt + k].start, own[k].start);
    EXPECT_EQ(got[ownAt + k].end, own[k].end);
    EXPECT_EQ(got[ownAt + k].flags, own[k].flags);
  }
}
INSTANTIATE_TEST_SUITE_P(Placements, CSMerge, ::testing::Values(true, false),
                         [](const auto &i) { return i.param ? "ProgramBelow" : "ProgramAbove"; });

TEST(SortCSTable, SortsByStartIncludingEqualKeysAndReversedInput) {
  std::mt19937 rng(7);
  for (int n : {1, 2, 3, 17, 331, 1000}) {
    std::vector<CSEntry> v(n);
    // Of these sizes only 3 is divisible by 3 and gets the descending keys 3, 2, 1. The others
    // draw from 0 to 49, so 331 and 1000 entries are bound to contain equal keys.
    for (int k = 0; k < n; ++k) v[k] = {static_cast<uint32_t>(n % 3 == 0 ? n - k : rng() % 50), 0, 0, 0};
    // The second argument points at the last entry, not behind it; for n = 1 both arguments are
    // the same.
    SortCSTable(v.data(), v.data() + n - 1);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](auto &a, auto &b) { return a.start < b.start; })) << n;
  }
}

class EHMerge : public ::testing::TestWithParam<bool> {};

TEST_P(EHMerge, MergedTableIsSortedWithOwnEntryBehindAnEqualProgramEntry) {
  bool programBelow = GetParam();
  auto own = OwnEH();
  ASSERT_GE(own.size(), 2u);
  // The program table starts with a sentinel for program counter 0 and gets one for 0xFFFFFFFF at
  // its end. The handlers 1 and 9 show later that both are still outermost and that the own
  // entries went between them.
  std::vector<EHEntry> prog = {{0, 1}};
  if (programBelow) {
    prog.push_back({0x1000, 2});
    prog.push_back({0x2000, 3});
  } else {
    prog.push_back({0xF0000000u, 2});
  }
  prog.push_back({own[1].pc, 0xABCD});   // same program counter as one of ours
  // Sorting comes after the shared program counter is added, since its place among the others
  // depends on where the own code was linked.
  std::sort(prog.begin(), prog.end(), [](auto &a, auto &b) { return a.pc < b.pc; });
  prog.push_back({0xFFFFFFFFu, 9});
  Scratch s;
  uint32_t start = s.At(0x80);
  memcpy(reinterpret_cast<void *>(start), prog.data(), prog.size() * 8);
  gEHTable.start = start;
  gEHTable.end = start + prog.size() * 8;
  MergeEHTables();
  // Nothing is dropped, not even the entry with the equal program counter, so the sizes simply add
  // up. The merged table begins at the old start.
  size_t n = prog.size() + own.size();
  auto *m = reinterpret_cast<const EHEntry *>(start);
  std::vector<EHEntry> got(m, m + n);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto &a, auto &b) { return a.pc < b.pc; }));
  EXPECT_EQ(got.front().pc, 0u);
  EXPECT_EQ(got.front().handler, 1u);
  EXPECT_EQ(got.back().pc, 0xFFFFFFFFu);
  EXPECT_EQ(got.back().handler, 9u);
  // At the first entry with the shared program counter the program's handler must come first and
  // the own one directly behind it.
  for (size_t k = 0; k + 1 < n; ++k) {
    if (got[k].pc == own[1].pc) {
      EXPECT_EQ(got[k].handler, 0xABCDu);
      EXPECT_EQ(got[k + 1].handler, own[1].handler);
      break;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Placements, EHMerge, ::testing::Values(true, false),
                         [](const auto &i) { return i.param ? "ProgramBelow" : "ProgramAbove"; });

TEST(CheckRTSEHTable, OwnTableInOrderPassesAndMisalignedProgramTableStops) {
  gEHTable.start = 0x1000;
  EXPECT_TRUE(CheckRTSEHTable());
  gEHTable.start = 0x1004;
  testing::internal::CaptureStdout();
  uint32_t status = 0;
  // Throwing from the hook brings control back to the catch below. If no stop happens, status
  // stays 0 and the last expectation fails.
  gLoaderExitHook = [](uint32_t st) { throw LoaderStop{st}; };
  try {
    CheckRTSEHTable();
  } catch (const LoaderStop &stop) {
    status = stop.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "EH table is not aligned on a 8 byte boundary\n");
  EXPECT_EQ(status, 12u);
}

TEST(AddRTSStartEndEHEntries, BothSidesKeepTheTableSortedBetweenSentinels) {
  for (bool rtsBelow : {true, false}) {
    // Two program entries sit in the middle with three free slots on either side, enough for two
    // added entries and a sentinel. The filler 0x77 reveals any slot that was left unwritten but
    // still counted.
    std::vector<EHEntry> t(8, EHEntry{0x77, 0x77});
    t[3] = {0x5000, 1};
    t[4] = {0x6000, 2};
    gEHTable.start = Addr(t.data());
    gEHTable.end = Addr(t.data() + t.size());
    gLoadedCodeStart = rtsBelow ? 0xFFFFFF00u : 0;
    RTSC_AddRTSStartEndEHEntries();
    auto *b = reinterpret_cast<const EHEntry *>(gEHTable.start);
    std::vector<EHEntry> got(b, reinterpret_cast<const EHEntry *>(gEHTable.end));
    // Two program entries, two added ones and two sentinels make six, so start and end must have
    // been moved to leave out the two unused slots.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.front().pc, 0u);
    EXPECT_EQ(got.back().pc, 0xFFFFFFFFu);
    // Behind the low sentinel at index 0 come either the added pair at 1 and 2 with the program at
    // 3 and 4, or the other way round.
    size_t at = rtsBelow ? 1 : 3;
    EXPECT_EQ(got[at].pc, RTSStartEndAddresses[0]);
    EXPECT_EQ(got[at].handler, RTSStartEndAddresses[2]);
    EXPECT_EQ(got[at + 1].pc, RTSStartEndAddresses[1]);
    EXPECT_EQ(got[at + 1].handler, RTSStartEndAddresses[3]);
    EXPECT_EQ(got[rtsBelow ? 3 : 1].pc, 0x5000u);
    for (auto &e : got) EXPECT_NE(e.pc, 0x77u);
  }
}

// Sizing and the register-level searches over generated tables.
struct Sized {
  uint32_t status = 0;
  std::string output;
};
// Runs SizeTable and turns a stop into a status, with 0 meaning that it returned. The captured
// output is fetched on both paths, because the next capture can only begin once this one has
// ended.
Sized Size(TableSearchParameters &t, uint32_t entryBytes) {
  gLoaderExitHook = [](uint32_t st) { throw LoaderStop{st}; };
  Sized r;
  testing::internal::CaptureStdout();
  try {
    SizeTable(t, entryBytes, "small.", "large %u %u\n");
  } catch (const LoaderStop &stop) {
    r.status = stop.status;
  }
  r.output = testing::internal::GetCapturedStdout();
  return r;
}

TEST(SizeTable, EdgeCasesOfTheSplit) {
  // The expected l is the largest with 2^l < n, and l2 the smallest with 2^l2 >= n - 2^l, but at
  // least 2. For n = 1000, l = 9 leaves 488 entries, so l2 = 9 as well.
  struct Case { uint32_t n, l, l2; } cases[] = {{9, 3, 2}, {8, 2, 2}, {5, 2, 2}, {16, 3, 3}, {17, 4, 2}, {1000, 9, 9}};
  for (const auto &c : cases) {
    std::vector<CSEntry> v(c.n);
    for (uint32_t k = 0; k < c.n; ++k) v[k] = {10 * k, 0, 0, 0};
    TableSearchParameters t{Addr(v.data()), 0, 0, 0, 0, Addr(v.data() + c.n)};
    ASSERT_EQ(Size(t, 16).status, 0u) << c.n;
    EXPECT_EQ(t.lOffset, -static_cast<int32_t>(c.l * TABLE_SEARCH_STEP_BYTES)) << c.n;
    // Keys are ten times the index, so the split key is that of entry 2^l: 80 for n = 9.
    EXPECT_EQ(t.splitKey, 10 * (1u << c.l)) << c.n;
    EXPECT_EQ(t.l2Offset, -static_cast<int32_t>(c.l2 * TABLE_SEARCH_STEP_BYTES)) << c.n;
    // The upper part is measured back from the end and may reach below the split: for n = 1000 it
    // covers entries 488 to 999, although the split is at 512.
    EXPECT_EQ(t.upperBase, t.end - (1u << c.l2) * 16) << c.n;
  }
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u}) {
    // One entry more than needed keeps data() a real address even for n = 0.
    std::vector<EHEntry> v(n + 1);
    TableSearchParameters t{Addr(v.data()), 0, 0, 0, 0, Addr(v.data() + n)};
    Sized r = Size(t, 8);
    EXPECT_EQ(r.status, 12u) << n;
    EXPECT_EQ(r.output, "small.") << n;
  }
}

TEST(SizeTable, StepCountAboveTheCapabilityStops) {
  uint32_t n = (1u << 25) + 1;   // L = 25
  // No memory is set up behind these addresses, so the stop must come before any entry is read.
  // The end, 0x20000008, still fits in 32 bits.
  TableSearchParameters t{0x10000000u, 0, 0, 0, 0, 0x10000000u + n * 8};
  Sized r = Size(t, 8);
  EXPECT_EQ(r.status, 12u);
  EXPECT_EQ(r.output, "large 25 24\n");
}

// The last index whose key is at or below k; -1 when none.
int Reference(const std::vector<uint32_t> &keys, uint32_t k) {
  // Among equal keys this picks the last: for 100, 110, 110 and k = 110, upper_bound gives index 3
  // and the result is 2.
  auto it = std::upper_bound(keys.begin(), keys.end(), k);
  return static_cast<int>(it - keys.begin()) - 1;
}

template <typename Entry>
void CheckSearches(const std::vector<uint32_t> &keys, const std::vector<uint32_t> &probes) {
  std::vector<Entry> v(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    memset(&v[k], 0, sizeof(Entry));
    // Both entry types keep their key in the first four bytes, so one copy serves either; the
    // other fields stay zero.
    memcpy(&v[k], &keys[k], 4);
  }
  bool cs = sizeof(Entry) == CS_ENTRY_BYTES;
  // A reference, because the searches read the global itself. It points into v and is stale once
  // this function returns, so each call sets it again.
  TableSearchParameters &t = cs ? gCSTable : gEHTable;
  t = {Addr(v.data()), 0, 0, 0, 0, Addr(v.data() + v.size())};
  ASSERT_EQ(Size(t, sizeof(Entry)).status, 0u);
  for (uint32_t p : probes) {
    int want = Reference(keys, p);
    uint32_t got = cs ? Addr(RTSC_SearchCSTable(p)) : Addr(RTSC_SearchEHTable(p));
    if (want >= 0) {
      EXPECT_EQ(got, Addr(&v[want])) << "n=" << keys.size() << " key=" << p;
    } else if (cs) {
      // Below the first key the CS search must give an empty region from 0 to 0. The EH search is
      // run with such keys too, but its result is not compared.
      const CSEntry *e = reinterpret_cast<const CSEntry *>(got);
      EXPECT_TRUE(e->start == 0 && e->end == 0) << "below every region must find no region";
    }
  }
}

TEST(Search, EqualBetweenAndBelowTheFirstKeyForEveryTableSizeUpTo200) {
  for (uint32_t n = 5; n <= 200; ++n) {
    std::vector<uint32_t> keys(n);
    // Lowering every seventh key by 10 makes it equal to its predecessor without breaking the
    // order: for k = 3, 130 becomes 120, the key of k = 2.
    for (uint32_t k = 0; k < n; ++k) keys[k] = 100 + 10 * k - (k % 7 == 3 ? 10 : 0);   // some equal keys
    std::vector<uint32_t> probes = {0, 99, 0xFFFFFFFFu};
    for (uint32_t k : keys) {
      probes.push_back(k);
      probes.push_back(k + 5);
      probes.push_back(k - 1);
    }
    CheckSearches<CSEntry>(keys, probes);
    CheckSearches<EHEntry>(keys, probes);
  }
}

TEST(Search, LargeTablesUseTheLongStepSequences) {
  std::mt19937 rng(3);
  // These sizes need 16, 20, 20 and 24 steps; exactly 2^21 entries still need only 20, since 2^l
  // must stay below n.
  for (uint32_t n : {(1u << 16) + 1, (1u << 20) + 3, 1u << 21, (1u << 24) + 1}) {   // the last: 24 steps
    std::vector<uint32_t> keys(n);
    for (uint32_t k = 0; k < n; ++k) keys[k] = 16 + 4 * k;
    std::vector<uint32_t> probes = {0, 15, 16, keys.back(), keys.back() + 1, keys[1u << 15], keys[n / 2] + 2};
    // The last key is 4 * n + 12, so the random probes reach from below the first key to beyond
    // the last.
    for (int i = 0; i < 2000; ++i) probes.push_back(rng() % (4 * n + 64));
    CheckSearches<EHEntry>(keys, probes);
  }
}

TEST(Search, RegionLookupBelowTheFirstStartIsOutsideEveryRegion) {
  // A program counter below the lowest start must not be taken as inside entry 0.
  std::vector<CSEntry> v = {{0x1000, 0x2000, 1, 0}, {0x3000, 0x3010, 2, 0}, {0x4000, 0x4010, 3, 0},
                            {0x5000, 0x5010, 4, 0}, {0x6000, 0x6010, 5, 0}};
  gCSTable = {Addr(v.data()), 0, 0, 0, 0, Addr(v.data() + v.size())};
  ASSERT_EQ(Size(gCSTable, 16).status, 0u);
  const CSEntry *e = RTSC_SearchCSTable(0x0FFF);
  EXPECT_EQ(e->start, 0u);
  EXPECT_EQ(e->end, 0u);
  EXPECT_EQ(RTSC_SearchCSTable(0x1000), &v[0]);
  EXPECT_EQ(RTSC_SearchCSTable(0x2000), &v[0]);   // at its end: found, and outside by the end test
}

}  // namespace

// Weak references let the program link without these symbols; their addresses would then be null,
// which the assertions below detect.
extern "C" __attribute__((weak)) const char CLONE_RTSTakeBuddy106, CLONE_RTSTakeARBuddy106;

namespace {
TEST(CheckAllocatorClones, TheBuiltAllocatorsAreInStep) {
  // Both families are built into this program, so the check compares real distances.
  ASSERT_NE(&CLONE_RTSTakeBuddy106, nullptr);
  ASSERT_NE(&CLONE_RTSTakeARBuddy106, nullptr);
  gLoaderExitHook = [](uint32_t st) { throw LoaderStop{st}; };
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(CheckAllocatorClones());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
}  // namespace
