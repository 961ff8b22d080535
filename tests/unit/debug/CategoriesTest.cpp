// The code categories: the names by index, the lookup over sorted tables and the start-up checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Capture.h"
#include "RTSCCode.h"
#include "debug/RTSDiagnostics.h"
#include "grains/RTSGrains.h"

// Checks how a program counter is turned into a code category and its name. The tests begin with
// the name records, go on to sorting and lookup over small tables built on the spot, then ask the
// shipped register-level and C tables about real routine addresses, and end with the start-up
// checks. The shipped tables are globals sorted in place, and a deliberately damaged record is put
// back before the next case. Most routines here are declared just so that their addresses can be
// taken.
extern "C" void RTSYield(void), RTSNewPool(void), RTSGetReadyGranule(void), RTSForkOnlyStaticGranule(void);
extern "C" void RTSC_ReleasePool(void), RTSC_Sleep(uint32_t), RTSC_CheckCodeCategoryTables(void);
extern "C" void RTSClassifyInterruptPC(void), RTSStringAppend(void), RTSEventSignal1(void), RTSSemaphoreLock(void);
extern "C" void RTSC_PoolNew(void), RTSC_StopPrintStackTopPCs(void), RTSC_InterruptAndDoomGranule(void);
extern "C" void RTSC_BTreeSanityCheck(void);
extern "C" void RTSTeamRecruit(void), RTSGrainSpawn1(void), RTSPutNatural(void), HGNodeNew(void), RTSPCToLocation(void);

namespace {

// Holds a code address in 32 bits, so it relies on a 32-bit target. Routines with another
// signature are cast to void (*)() by the caller first.
uint32_t Address(void (*f)()) { return reinterpret_cast<uint32_t>(f); }

TEST(RoutineDescriptions, EveryRecordCarriesItsIndexAndName) {
  for (uint32_t i = 0; i < RTS_CODE_TYPE_COUNT; i++) {
    EXPECT_EQ(RTSRoutineDescription[i].index, i);
    // The assertion ends the test on a null name, before wcslen would read through it.
    ASSERT_NE(RTSRoutineDescription[i].name, nullptr);
    EXPECT_GT(wcslen(RTSRoutineDescription[i].name), 0u);
  }
  struct Case {
    uint32_t index;
    const wchar_t *name;
  } cases[] = {{0, L"Unclassifiable code"},  {2, L"Nonexecutable code"}, {33, L"Internal memory management"},
               {77, L"Team operation support"}, {104, L"Pool management/Exception handling/..."},
               {105, L"RTS Data!!"}, {106, L"Program abort"}};
  for (const Case &c : cases) EXPECT_STREQ(RTSRoutineDescription[c.index].name, c.name) << c.index;
}

// Stretches are half-open: 0x103F still belongs to category 12, while 0x1040 already belongs to
// 13. A PC in no stretch, such as 0x1100 or 0x1210, gives 0.
TEST(PCTables, SearchOverASortedTable) {
  // The record at 0x1300 has end 0, which marks it as open; the sort closes it at 0x1400, so
  // 0x13FF is found in category 15. The last record starts and ends at 0xFFFFFFFF and is therefore
  // empty, which is why that PC gives 0.
  PCIndexRecord table[] = {{0, 0x1000, 2},          {0x1000, 0x1040, 12},   {0x1040, 0x1100, 13},
                           {0x1200, 0x1210, 14},    {0x1300, 0, 15},        {0x1400, 0xFFFFFFFF, 2},
                           {0xFFFFFFFF, 0xFFFFFFFF, 2}};
  RTSC_SortPCTable(table, 7);
  EXPECT_EQ(table[4].end, 0x1400u);   // an open end closes on the next start
  struct Case {
    uint32_t pc, category;
  } cases[] = {{0, 2},        {0xFFF, 2},     {0x1000, 12}, {0x103F, 12}, {0x1040, 13},
               {0x1100, 0},   {0x11FF, 0},    {0x1205, 14}, {0x1210, 0},  {0x13FF, 15},
               {0x1400, 2},   {0xFFFFFFFE, 2}, {0xFFFFFFFF, 0}};
  for (const Case &c : cases) EXPECT_EQ(RTSC_LookupPCCategory(table, 7, c.pc), c.category) << std::hex << c.pc;
}

TEST(PCTables, UnsortedInputIsSortedByStart) {
  // The open record at 0x200 stands last in the input, where no record follows it. Its end can
  // become 0x300 just by looking at its neighbour after sorting.
  PCIndexRecord table[] = {{0x300, 0x310, 3}, {0, 0x100, 2}, {0xFFFFFFFF, 0xFFFFFFFF, 2}, {0x200, 0, 1}};
  RTSC_SortPCTable(table, 4);
  const uint32_t starts[] = {0, 0x200, 0x300, 0xFFFFFFFF};
  for (int i = 0; i < 4; i++) EXPECT_EQ(table[i].start, starts[i]);
  EXPECT_EQ(table[1].end, 0x300u);
}

TEST(PCTables, TheShippedTablesClassifyTheirRoutines) {
  // Sorting comes before the lookups because it also closes the open ends that the stretches below
  // depend on.
  RTSC_SortPCTable(PCtoRTSASMIndexTable, PCtoRTSASMIndexCount);
  RTSC_SortPCTable(PCtoRTSCIndexTable, PC_TO_RTSC_RECORDS);
  // Addresses with + 1 check that a PC inside a routine is classified like its entry. Category 0
  // means a gap between stretches, whereas addresses below or above the whole region give 2.
  struct Case {
    const char *what;
    uint32_t pc, category;
  } cases[] = {
      {"below the register-level code", 0x1000, 2},
      {"the start marker lies in a gap", Address(RTSAsmCodeStart), 0},
      {"scheduler", Address(RTSGetReadyGranule) + 1, 12},
      {"yield", Address(RTSYield), 16},
      {"new pool", Address(RTSNewPool), 34},
      {"static fork", Address(RTSForkOnlyStaticGranule), 48},
      {"team initialise", Address(RTSTeamInitialize), 67},
      {"team draft", Address(RTSTeamDraft0) + 1, 70},
      {"team recruit", Address(RTSTeamRecruit), 71},
      {"team destroy", Address(RTSTeamDestroy), 68},
      {"team abort", Address(RTSTeamAbort) + 1, 73},
      {"team propagate", Address(RTSTeamPropagate), 40},
      {"team event wait", Address(RTSTeamEventWaitSingle), 76},
      {"the doom's resume hook", Address(RTSGrainDoomResume), 77},
      {"team status table", reinterpret_cast<uint32_t>(RTSMapInternalTeamStatusToSymbol) + 4, 105},
      {"semaphore initialise", Address(RTSSemaphoreInitialize), 78},
      {"semaphore lock", Address(RTSSemaphoreLock), 79},
      {"semaphore unlock", Address(RTSSemaphoreUnlock), 80},
      {"semaphore try-lock", Address(RTSSemaphoreTryLock), 81},
      {"semaphore reset", Address(RTSSemaphoreReset) + 1, 85},
      {"semaphore destroy", Address(RTSSemaphoreDestroy), 86},
      {"interrupted-PC classifier", Address(RTSClassifyInterruptPC), 40},
      {"string append", Address(RTSStringAppend) + 1, 31},
      {"event signal", Address(RTSEventSignal1), 66},
      {"semaphore lock", Address(RTSSemaphoreLock) + 1, 79},
      {"grain spawn", Address(RTSGrainSpawn1), 56},
      {"PUT text", Address(RTSPutNatural), 100},
      {"node new", Address(HGNodeNew), 97},
      {"the locator of the reports", Address(RTSPCToLocation), 19},
      {"above the register-level code", Address(RTSAsmCodeEnd), 2},
      {"top of memory", 0xFFFFFFF0, 2},
  };
  for (const Case &c : cases) EXPECT_EQ(RTSC_ClassifyAsmPC(c.pc), c.category) << c.what;
  // The C table is searched directly with its record count. The fatal stop's report expects 0,
  // showing that the stretch before it does not run on over code that has no record.
  struct CCase {
    const char *what;
    uint32_t pc, category;
  } ccases[] = {
      {"below the region", 0x1000, 2},
      {"sleep", Address(reinterpret_cast<void (*)()>(RTSC_Sleep)), 9},
      {"release pool", Address(RTSC_ReleasePool), 35},
      {"backtrace", Address(reinterpret_cast<void (*)()>(RTSC_Backtrace)), 10},
      {"recruit by interruption", Address(reinterpret_cast<void (*)()>(RTSC_InterruptAndRecruitGranule)), 71},
      {"a pool's chunk", Address(RTSC_PoolNew) + 1, 37},
      {"a fatal stop's report, after the pool release", Address(RTSC_StopPrintStackTopPCs), 0},
      {"doom by interruption", Address(RTSC_InterruptAndDoomGranule), 57},
      {"the set trees' check", Address(RTSC_BTreeSanityCheck), 103},
      {"above the region", Address(RTSCCodeEnd), 2},
  };
  for (const CCase &c : ccases)
    EXPECT_EQ(RTSC_LookupPCCategory(PCtoRTSCIndexTable, PC_TO_RTSC_RECORDS, c.pc), c.category) << c.what;
  // Sorted and closed: every start below its end, every end at or below the next start.
  for (uint32_t i = 0; i + 1 < PC_TO_RTSC_RECORDS; i++) {
    EXPECT_LT(PCtoRTSCIndexTable[i].start, PCtoRTSCIndexTable[i].end) << i;
    EXPECT_LE(PCtoRTSCIndexTable[i].end, PCtoRTSCIndexTable[i + 1].start) << i;
  }
  // The bound leaves the final record out entirely, and the last but one is used just as a
  // neighbour. Writing i + 2 on the left avoids an unsigned wrap for a very short table.
  for (uint32_t i = 0; i + 2 < PCtoRTSASMIndexCount; i++) {
    EXPECT_LT(PCtoRTSASMIndexTable[i].start, PCtoRTSASMIndexTable[i].end) << i;
    EXPECT_LE(PCtoRTSASMIndexTable[i].end, PCtoRTSASMIndexTable[i + 1].start) << i;
  }
}

// Lines of the checks other than gap reports (stretches exist for only part of the code).
std::string NonGapLines(const std::string &text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline is still taken whole; at then moves past the end of the text
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Empty lines are dropped and each kept line gets a newline, so a run with nothing but gap
    // reports gives an empty string.
    if (!line.empty() && line.find("entry gap at index") == std::string::npos) out += line + "\n";
    at = end + 1;
  }
  return out;
}

TEST(PCTables, StartUpChecksPassTheShippedTablesAndNameADamagedRecord) {
  // The tables must pass undamaged first, so that a message in the loop can be put down to the
  // damage.
  EXPECT_EQ(NonGapLines(Printed([] { RTSC_CheckCodeCategoryTables(); })), "");
  // A stretch that ends before it starts, and one that overlaps the next.
  struct Case {
    uint32_t record;
    // Chooses the damage: true puts the end one below the record's own start, false puts it one
    // past the start of the next record.
    bool endBeforeStart;
  } cases[] = {{3, true}, {5, false}};
  for (const Case &c : cases) {
    PCIndexRecord saved = PCtoRTSASMIndexTable[c.record];
    // The report prints the next record's start after the damaged record's own bounds, so it is
    // needed for the expected text too.
    uint32_t next = PCtoRTSASMIndexTable[c.record + 1].start;
    PCIndexRecord &r = PCtoRTSASMIndexTable[c.record];
    if (c.endBeforeStart)
      r.end = r.start - 1;
    else
      r.end = next + 1;
    char expected[160];
    // Built from the record after the damage, since the check reports the bounds it finds. The
    // full comparison also demands that one damaged record gives exactly one message.
    snprintf(expected, sizeof expected, "RTS: *** Internal Failure: Bad PCtoRTSASMIndexTable entry at index %u: %x %x %x\n",
             c.record, r.start, r.end, next);
    EXPECT_EQ(NonGapLines(Printed([] { RTSC_CheckCodeCategoryTables(); })), expected) << c.record;
    // Restored before the next case, otherwise two damaged records would be reported at once.
    r = saved;
  }
  // A silent last run shows that the restored table is whole again for later tests.
  EXPECT_EQ(NonGapLines(Printed([] { RTSC_CheckCodeCategoryTables(); })), "");
}

}  // namespace
