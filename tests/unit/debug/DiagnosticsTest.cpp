// The location printers over a linked program's line and file tables, the classification of
// program counters, exception names, activation-record backtraces and the semaphore dumps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Capture.h"
#include "LoaderTestSupport.h"
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSRecords.h"
#include "RTSStartup.h"
#include "debug/RTSDiagnostics.h"
#include "memory/RTSMemory.h"

// Runs the diagnostic printers over a linked program and over hand-built memory, and compares the
// captured output with exact text. EnsureLinked loads the program once; the tests then take PCs
// from its line table through Entry and plant them as return or resume addresses. DynamicData
// supplies a page, a page bitmap and a main stack block, and the fixtures for backtraces,
// readability and semaphores lay out their records on top of it. These fixtures swap runtime
// globals for their own values and put them back in TearDown.
extern "C" volatile int32_t gLiveSemaphoreList;
extern "C" void RTSYield(void);

namespace {

// Lower-case digits without prefix or leading zeros, the form in which the printers write
// addresses: 0x10000 becomes "10000".
std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}

// A file that cannot be opened gives an empty string, which EnsureLinked turns into a test
// failure. Binary mode keeps the line ends as they are in the file.
std::string ReadFile(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  std::string s;
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

struct LineEntry {
  uint32_t pc, location;
};

// The program diagnostics_lines, linked once for all tests, with its file-name index.
void EnsureLinked() {
  // Set to true only after every step has succeeded, so a later suite tries again if linking
  // failed. Suites can call this in any order.
  static bool linked = false;
  if (linked) return;
  std::string text = ReadFile(std::string(TEST_PROGRAMS_DIR) + "/diagnostics_lines.m0b");
  ASSERT_FALSE(text.empty());
  Outcome o = LinkText(text);
  ASSERT_EQ(o.status, 0u) << o.output;
  // The index is built from the line table, name table and code range that linking has just set,
  // so it has to come second.
  ASSERT_EQ(RTSC_BuildSourceFileIndex(gLineTable, gFileNameTable, gLoadedCodeStart, gLoadedCodeEnd), 1);
  linked = true;
}

LineEntry Entry(uint32_t i) {
  // The table is read as a flat array of words, with row i at words 2i and 2i + 1. There is no
  // range check: i must stay below gLineTableCount.
  const uint32_t *t = reinterpret_cast<const uint32_t *>(gLineTable);
  return {t[2 * i], t[2 * i + 1]};
}

// Needs nothing but the linked program, so the work is done once for the suite and there is no
// state per test.
class Located : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureLinked(); }
};

TEST_F(Located, TheProgramHasItsSixEntriesAndThreeFiles) {
  ASSERT_EQ(gLineTableCount, 6u);
  ASSERT_EQ(gSourceFileCount, 3u);
  const uint32_t expected[] = {10, 11, 14, 0x10003, 0x10004, 0x20007};
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(Entry(i).location, expected[i]) << i;
}

TEST_F(Located, ProgramCountersFindTheirEntryAndTheNextLine) {
  struct Case {
    const char *what;
    uint32_t pc;
    uint32_t location, next;
    std::string printed;   // RTSC_PrintPCLocation
  };
  const std::string main = "main.mv @ src/app/main.mv\n";
  const Case cases[] = {
      {"below the first entry", gLoadedCodeStart, 10, NEXT_LINE_FIRST_ENTRY, "Line 10 " + main},
      {"the main entry sequence", gProgramEntry, 10, NEXT_LINE_FIRST_ENTRY, "Line 10 " + main},
      {"at the first entry", Entry(0).pc, 10, NEXT_LINE_FIRST_ENTRY, "Line 10 " + main},
      {"between the first two entries", Entry(0).pc + 3, 10, NEXT_LINE_FIRST_ENTRY, "Line 10 " + main},
      {"just below the second", Entry(1).pc - 1, 10, NEXT_LINE_FIRST_ENTRY, "Line 10 " + main},
      {"an entry three lines before the next", Entry(1).pc, 11, 14, "Lines 11-14 " + main},
      {"last entry of its file", Entry(2).pc, 14, NEXT_LINE_OTHER_FILE, "Line 14 " + main},
      {"followed by the next line", Entry(3).pc + 1, 0x10003, 4, "Line 3 plain.mv @ plain.mv\n"},
      {"the last entry", Entry(5).pc, 0x20007, NEXT_LINE_OTHER_FILE, "Line 7  @ dir/\n"},
      {"past the last entry", gLoadedCodeEnd - 1, 0x20007, NEXT_LINE_OTHER_FILE, "Line 7  @ dir/\n"},
  };
  for (const Case &c : cases) {
    // A value that no case expects, so a locator that left next unwritten would fail the
    // comparison.
    uint32_t next = 0x5555;
    EXPECT_EQ(RTSC_PCToLocation(c.pc, &next), c.location) << c.what;
    EXPECT_EQ(next, c.next) << c.what;
    EXPECT_EQ(Printed([&] { RTSC_PrintPCLocation(c.pc); }), c.printed) << c.what;
  }
}

TEST_F(Located, WithoutRangesOneLineIsPrinted) {
  uint32_t file = 99;
  EXPECT_EQ(Printed([&] { file = RTSC_PrintPCLines(Entry(1).pc, 0); }), "Line 11 ");
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(Printed([&] { file = RTSC_PrintPCLines(Entry(4).pc, 1); }), "Line 4 ");
  EXPECT_EQ(file, 1u);
}

TEST_F(Located, TheLocatorKeepsEveryOtherRegister) {
  // One PC lies in the loaded code and the other 1 MB past its end, so the registers are checked
  // both for a PC with a line entry and for one without.
  for (uint32_t pc : {Entry(1).pc, gLoadedCodeEnd + 0x100000u}) {
    uint32_t eax = pc, esi = 0x51515151, edi = 0xD1D1D1D1, ebx = 0xB0B0B0B0, ecx, edx;
    // The routine takes its PC in eax, so it is called through inline assembly. The "+" operands
    // read the registers back after the call; ecx and edx are declared as outputs because the
    // routine may change them.
    asm volatile("call _RTSPCToLocation" : "+a"(eax), "+S"(esi), "+D"(edi), "+b"(ebx), "=c"(ecx), "=d"(edx)
                 :
                 : "cc", "memory");
    EXPECT_EQ(eax, pc);
    EXPECT_EQ(esi, 0x51515151u);
    EXPECT_EQ(edi, 0xD1D1D1D1u);
    EXPECT_EQ(ebx, 0xB0B0B0B0u);
  }
}

TEST_F(Located, FunctionNamesFromTheNameCellOrTheStartLine) {
  uint32_t mainStart = gProgramEntry;
  // The word just before a function's entry points to its name record: a 16-bit length followed by
  // 16-bit characters. The text therefore starts at name + 1, and the length of "main" is the 4
  // shown as FNL.
  const uint16_t *name = *reinterpret_cast<const uint16_t *const *>(mainStart - 4);
  std::string mainLine = "      Function:  FNL=4 FNP=" + Hex(reinterpret_cast<uint32_t>(name + 1)) + " main\n";
  EXPECT_EQ(RTSFindFunctionStart(Entry(2).pc), mainStart);
  EXPECT_EQ(Printed([&] { RTSC_PrintFunctionName(Entry(2).pc); }), mainLine);
  // inner has no name: its start line is the last entry of main, without a range.
  uint32_t innerStart = RTSFindFunctionStart(Entry(5).pc);
  EXPECT_GT(innerStart, Entry(4).pc);
  // Function starts lie on 64-byte boundaries.
  EXPECT_EQ(innerStart % 64, 0u);
  EXPECT_EQ(Printed([&] { RTSC_PrintFunctionName(Entry(5).pc); }), "      Function: Line 4 \n");
  // A PC inside main's exit sequence belongs to main.
  EXPECT_EQ(RTSFindFunctionStart(Entry(4).pc + 5), mainStart);
  // A PC just below the first function is given that function's start instead of failing.
  EXPECT_EQ(RTSFindFunctionStart(gProgramEntry - 1), gProgramEntry);
  // Outside the loaded code there is no function to name, so nothing at all is printed, not even
  // the heading.
  EXPECT_EQ(Printed([&] { RTSC_PrintFunctionName(gLoadedCodeEnd + 1); }), "");
}

// Works on a name table of its own, put in place of the program's, so index 4 is the first one out
// of range. Only '/' separates directories: "x\\y.mv" is printed whole as its own short name.
TEST(SourceFiles, NamesAndCodeRangeTexts) {
  // Builds a name record as the file table holds it, a length word followed by 16-bit characters.
  // The vector is not deleted, so the returned pointer stays valid for the table.
  auto record = [](const char *s) {
    std::vector<uint16_t> *r = new std::vector<uint16_t>{static_cast<uint16_t>(strlen(s))};
    for (const char *p = s; *p; p++) r->push_back(static_cast<uint8_t>(*p));
    return r->data();
  };
  const uint16_t *names[] = {record("a/b/c.mv"), record("plain"), record("dir/"), record("x\\y.mv")};
  const uint16_t **savedNames = gSourceFileNames;
  uint32_t savedCount = gSourceFileCount;
  gSourceFileNames = names;
  gSourceFileCount = 4;
  // High file numbers with a meaning of their own print a description of a memory region. Others
  // beyond the count, such as 0xFFF5, fall back to their decimal number.
  struct Case {
    uint32_t file;
    const char *printed;
  } cases[] = {
      {0, "c.mv @ a/b/c.mv"},
      {1, "plain @ plain"},
      {2, " @ dir/"},
      {3, "x\\y.mv @ x\\y.mv"},
      {4, "File 4?"},
      {0xFFF5, "File 65525?"},
      {0xFFF0, "PC unclassifiable"},
      {0xFFFA, "PC in dynamically allocated data space"},
      {0xFFFB, "PC in unused memory at bottom of address space"},
      {0xFFFC, "PC in RTS assembler code"},
      {0xFFFD, "PC in RTS C code"},
      {0xFFFE, "PC in RTS Foreign code"},
      {0xFFFF, "PC in unused memory at top of address space"},
  };
  for (const Case &c : cases) EXPECT_EQ(Printed([&] { RTSC_PrintSourceFile(c.file); }), c.printed) << c.file;
  // The line part appears only for a file in the table. 0xFFFC0000 and 0xFFF10003 print no "Line",
  // whatever their low half and the next line say.
  struct LineCase {
    uint32_t location, next;
    const char *printed;
  } lineCases[] = {
      {0x00010005, 6, "Line 5 plain @ plain\n"},
      {0x00010005, 8, "Lines 5-8 plain @ plain\n"},
      {0x00010005, NEXT_LINE_OTHER_FILE, "Line 5 plain @ plain\n"},
      {0x00010005, NEXT_LINE_FIRST_ENTRY, "Line 5 plain @ plain\n"},
      {0xFFFC0000, 0x40, "PC in RTS assembler code\n"},
      {0xFFF10003, 4, "File 65521?\n"},
  };
  for (const LineCase &c : lineCases)
    EXPECT_EQ(Printed([&] { RTSC_PrintLinesAndFile(c.location, c.next); }), c.printed) << std::hex << c.location;
  // Later tests print names from the linked program, so its table has to be back in place.
  gSourceFileNames = savedNames;
  gSourceFileCount = savedCount;
}

// Codes without a name of their own print their value in hex. 0xC0000094 differs from the known
// 0xC0000095 by one and still takes the general form, so the match is by exact code.
TEST(ExceptionNames, KnownCodesAndTheRest) {
  struct Case {
    uint32_t code;
    const char *printed;
  } cases[] = {
      {0xC0000005, "(Access violation)"},       {0xC00000FD, "(Stack Overflow)"},
      {0x80000003, "(Breakpoint Exception)"},   {0x40010008, "(Control-Break)"},
      {0xE06D7363, "(Microsoft C++ Exception)"}, {0xC0000095, "(Integer/Natural Overflow)"},
      {0xC0000094, "(Unknown Exception: c0000094)"}, {0xC000008E, "(Unknown Exception: c000008e)"},
      {0, "(Unknown Exception: 0)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Printed([&] { RTSC_PrintExceptionName(c.code); }), c.printed) << c.code;
}

// A 64 KB page of dynamic data (marked in a bitmap of the test's own) and a main stack block.
class DynamicData : public ::testing::Test {
 public:
  void SetUp() override {
    // VirtualAlloc places a new reservation on a 64 KB boundary, so this block is covered by
    // exactly one bit of the bitmap; the assertion below confirms it.
    page_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(page_, nullptr);
    ASSERT_EQ(reinterpret_cast<uint32_t>(page_) % 0x10000, 0u);
    memset(bitmap_, 0, sizeof bitmap_);
    Mark(reinterpret_cast<uint32_t>(page_));
    Mark(0xFFFE0000);   // never dynamic, whatever the bitmap says
    savedPages_ = gDynamicDataPages;
    savedMainStart_ = gMainStackBlockStart;
    savedMainEnd_ = gMainStackBlockEnd;
    gDynamicDataPages = bitmap_;
    gMainStackBlockStart = mainBlock_;
    // The end is exclusive: the block's last byte is dynamic data and the address after it is not.
    gMainStackBlockEnd = mainBlock_ + sizeof mainBlock_;
  }
  void TearDown() override {
    // The bitmap is a member of the fixture, so the global must stop pointing at it before the
    // fixture is destroyed.
    gDynamicDataPages = savedPages_;
    gMainStackBlockStart = savedMainStart_;
    gMainStackBlockEnd = savedMainEnd_;
    VirtualFree(page_, 0, MEM_RELEASE);
  }
  // One bit stands for 64 KB: the upper 11 bits of the address choose the word and the next 5 the
  // bit. 0xFFFE0000 is page 0xFFFE, which is bit 30 of word 2047.
  void Mark(uint32_t address) { bitmap_[address >> 21] |= 1u << ((address >> 16) & 31); }
  uint32_t At(uint32_t offset) const { return reinterpret_cast<uint32_t>(page_) + offset; }
  // Takes a byte offset, not a word index. It should be a multiple of 4 below 0x10000 to stay
  // aligned and inside the page.
  uint32_t &Word(uint32_t offset) { return *reinterpret_cast<uint32_t *>(page_ + offset); }

  uint8_t *page_ = nullptr;
  // 2048 words of 32 bits cover all 65536 pages of a 32-bit address space.
  uint32_t bitmap_[2048];
  // Aligned to 64 bytes because a backtrace case uses the start of this block as an activation
  // record, and a misaligned record would be rejected first.
  alignas(64) static inline uint8_t mainBlock_[MAIN_STACK_BLOCK_SIZE];
  uint32_t *savedPages_;
  void *savedMainStart_, *savedMainEnd_;
};

TEST_F(DynamicData, AddressesInAndOutOfDynamicData) {
  uint32_t main = reinterpret_cast<uint32_t>(mainBlock_);
  // Each region is tried at its first and last byte and just outside. 0xFFFE0000 must be refused
  // even though SetUp marked its bit.
  struct Case {
    uint32_t address;
    int dynamic;
  } cases[] = {
      {0x1FFFF, 0},       {0xFFFE0000, 0},       {0xFFFFFFFF, 0},         {At(0), 1},
      {At(0xFFFF), 1},    {At(0x10000), 0},      {At(0) - 1, 0},          {main, 1},
      {main + MAIN_STACK_BLOCK_SIZE - 1, 1},    {main + MAIN_STACK_BLOCK_SIZE, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(RTSC_IsDynamicDataAddress(c.address), c.dynamic) << std::hex << c.address;
  // Without a bitmap only the main stack block is dynamic.
  gDynamicDataPages = nullptr;
  EXPECT_EQ(RTSC_IsDynamicDataAddress(At(0)), 0);
  EXPECT_EQ(RTSC_IsDynamicDataAddress(main), 1);
}

TEST_F(DynamicData, TheTestPreservesEveryRegisterButTheCarry) {
  // One address in dynamic data and one outside, so both outcomes of the test are covered.
  for (uint32_t a : {At(4), 0x1000u}) {
    uint32_t eax = a, ebx = 1, ecx = 2, edx = 3, esi = 4, edi = 5;
    asm volatile("call _RTSIsDynamicDataAddress"
                 : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx), "+S"(esi), "+D"(edi)
                 :
                 : "cc", "memory");
    EXPECT_EQ(eax, a);
    // The starting values 1 to 5 add up to 15.
    EXPECT_EQ(ebx + ecx + edx + esi + edi, 15u);
    EXPECT_EQ(ecx, 2u);
  }
}

TEST_F(DynamicData, ProgramCountersOutsideTheLoadedCodeByRegion) {
  struct Case {
    const char *what;
    uint32_t pc;
    uint32_t file;
  } cases[] = {
      {"register-level routine", reinterpret_cast<uint32_t>(&RTSPCToLocation), LOCATION_RTS_ASM},
      {"register-level start marker", reinterpret_cast<uint32_t>(&RTSAsmCodeStart), LOCATION_RTS_ASM},
      {"ordinary function of the region", reinterpret_cast<uint32_t>(&RTSC_Backtrace), LOCATION_RTS_C},
      {"ordinary function outside the region", reinterpret_cast<uint32_t>(&RTSC_BuildSourceFileIndex),
       LOCATION_UNUSED_TOP},
      {"dynamic page", At(0x100), LOCATION_DYNAMIC_DATA},
      {"main stack block", reinterpret_cast<uint32_t>(mainBlock_) + 8, LOCATION_DYNAMIC_DATA},
      {"low memory", 0x1000, LOCATION_UNUSED_TOP},
      {"top of memory", 0xFFFF0000, LOCATION_UNUSED_TOP},
  };
  for (const Case &c : cases) {
    // A fixed address such as 0x1000 could fall inside the loaded program, where it would be found
    // through the line table instead.
    if (c.pc >= gLoadedCodeStart && c.pc < gLoadedCodeEnd) continue;
    // The next line is optional: a null pointer is accepted here.
    EXPECT_EQ(RTSC_PCToLocation(c.pc, nullptr), c.file << 16) << c.what;
    EXPECT_EQ(Printed([&] { RTSC_PrintPCLocation(c.pc); }), "PC = " + Hex(c.pc) + " " +
                                                                 Printed([&] { RTSC_PrintSourceFile(c.file); }) + "\n")
        << c.what;
  }
  // The register-level region includes its start marker but not its end marker, so RTSAsmCodeEnd
  // gives false.
  EXPECT_TRUE(RTSC_IsRegisterLevelPC(reinterpret_cast<uint32_t>(&RTSYield)));
  EXPECT_FALSE(RTSC_IsRegisterLevelPC(reinterpret_cast<uint32_t>(&RTSC_Backtrace)));
  EXPECT_FALSE(RTSC_IsRegisterLevelPC(reinterpret_cast<uint32_t>(&RTSC_BuildSourceFileIndex)));
  EXPECT_FALSE(RTSC_IsRegisterLevelPC(reinterpret_cast<uint32_t>(&RTSAsmCodeEnd)));
}

// Hand-built activation records in the dynamic page: R1 -> R2 -> R3 (bottom of the grain stack),
// returning into main (line 14) and inner (line 7).
class Backtraces : public DynamicData {
 protected:
  static void SetUpTestSuite() { EnsureLinked(); }
  void SetUp() override {
    // The page must exist before Chain writes into it.
    DynamicData::SetUp();
    savedCount_ = BacktraceCount;
    Chain();
  }
  // A record's first word points to a link cell on the stack; the cell holds the caller's record,
  // and the word after it the return PC. So 0x1000 leads through cell 0x8000 to 0x1040, and from
  // there through cell 0x8010 to 0x1080, where the bottom mark ends the walk. The records lie on
  // multiples of 64, as the walk demands.
  void Chain() {
    // Clearing the page and the stub return points removes the damage done by the previous case.
    memset(page_, 0, 0x10000);
    for (uint32_t &p : gSpawnStubReturnPoints) p = 0;
    Word(0x1000) = At(0x8000);
    Word(0x8000) = At(0x1040);
    Word(0x8004) = Entry(2).pc;
    Word(0x1040) = At(0x8010);
    Word(0x8010) = At(0x1080);
    Word(0x8014) = Entry(5).pc;
    Word(0x1080) = BOTTOM_FRAME_MARK;
  }
  void TearDown() override {
    BacktraceCount = savedCount_;
    for (uint32_t &p : gSpawnStubReturnPoints) p = 0;
    DynamicData::TearDown();
  }
  int32_t savedCount_;
};

TEST_F(Backtraces, ChainsEndAtTheirFirstDefectWithoutFaulting) {
  const uint16_t *name = *reinterpret_cast<const uint16_t *const *>(gProgramEntry - 4);
  // f1 is the text for the return from R1 into main, f2 the one for the return from R2 into the
  // nameless inner. The expected outputs are put together from these two.
  const std::string f1 = "Line 14 main.mv @ src/app/main.mv\n      Function:  FNL=4 FNP=" +
                         Hex(reinterpret_cast<uint32_t>(name + 1)) + " main\n";
  const std::string f2 = "Line 7  @ dir/\n      Function: Line 4 \n";
  const std::string head = "*** Backtrace:\n", bottom = "*** Backtrace of grain Complete (bottom of grain stack)\n",
                    truncated = "*** Backtrace Truncated.\n";
  const std::string r2 = Hex(At(0x1040));
  struct Case {
    const char *what;
    int32_t count;
    uint32_t start;   // offset in the page, or an absolute address when above 0xFFFF
    // Changes the fresh chain just before the walk. What was printed up to the defect must stay
    // the same.
    std::function<void(Backtraces &)> damage;
    std::string printed;
  };
  auto none = [](Backtraces &) {};
  // The limit counts printed returns: 2 prints f1 and f2 and stops before the bottom record, -1
  // sets no limit, and 0 suppresses even the heading. A link cell needs two readable words, so one
  // at 0xFFFC is refused because its return PC would lie beyond the page. The cycle R1, R2, R1
  // would never end by itself; with a limit of 5 it prints f1 f2 f1 f2 f1.
  std::vector<Case> cases = {
      {"whole chain", 100, 0x1000, none, head + f1 + f2 + bottom},
      {"no limit", -1, 0x1000, none, head + f1 + f2 + bottom},
      {"count 0 prints nothing", 0, 0x1000, none, ""},
      {"count 1", 1, 0x1000, none, head + f1 + truncated},
      {"count 2 stops before the bottom record", 2, 0x1000, none, head + f1 + f2 + truncated},
      {"misaligned record", 100, 0x1008, none, head + "*** Activation Record not cache aligned " + Hex(At(0x1008)) + "\n"},
      {"record outside dynamic data", 100, 0x10000, none, head + "*** Invalid activation record encountered 10000\n"},
      {"damaged caller link", 100, 0x1000, [](Backtraces &b) { b.Word(0x8010) = 0x12345; },
       head + f1 + f2 + "*** Activation Record not cache aligned 12345\n"},
      {"caller link into unmapped memory", 100, 0x1000, [](Backtraces &b) { b.Word(0x8010) = 0x40000000; },
       head + f1 + f2 + "*** Invalid activation record encountered 40000000\n"},
      {"misaligned link cell", 100, 0x1000, [](Backtraces &b) { b.Word(0x1040) = b.At(0x8012); },
       head + f1 + "*** Misaligned stack value " + Hex(At(0x8012)) + " in activation record " + r2 + "\n"},
      {"link cell outside dynamic data", 100, 0x1000, [](Backtraces &b) { b.Word(0x1040) = 0x50000000; },
       head + f1 + "*** Bad stack location 50000000 in activation record " + r2 + "\n"},
      {"link cell in the last word of dynamic data", 100, 0x1000, [](Backtraces &b) { b.Word(0x1040) = b.At(0xFFFC); },
       head + f1 + "*** Bad stack location " + Hex(At(0xFFFC)) + " in activation record " + r2 + "\n"},
      {"the main grain's first record", 100, 0x1000,
       [](Backtraces &b) { b.Word(0x8010) = reinterpret_cast<uint32_t>(mainBlock_); },
       head + f1 + f2 + "*** Backtrace Complete.\n"},
      {"a cycle is cut by the limit", 5, 0x1000, [](Backtraces &b) { b.Word(0x8010) = b.At(0x1000); },
       head + f1 + f2 + f1 + f2 + f1 + truncated},
      {"spawned grain boundary", 100, 0x1000,
       [](Backtraces &b) {
         // A return PC equal to one of the spawn stub's return points marks the start of a spawned
         // grain. The walk ends there, and the creator's call site is read from the grain record
         // and printed in place of f2.
         gSpawnStubReturnPoints[1] = Entry(5).pc;
         b.Word(0x2000 + GR_CREATOR_CALL_SITE) = Entry(3).pc;
       },
       head + f1 + "*** Backtrace complete at spawned grain boundary\nLine 3 plain.mv @ plain.mv\n"},
      {"spawned grain boundary with a bad grain", 100, 0x1000,
       [](Backtraces &b) { gSpawnStubReturnPoints[3] = Entry(5).pc; },
       head + f1 + "*** Backtrace complete at spawned grain boundary\n*** Bad granule location 30 in activation record " +
           r2 + "\n"},
  };
  for (Case &c : cases) {
    Chain();
    c.damage(*this);
    BacktraceCount = c.count;
    uint32_t start = c.start > 0xFFFF ? c.start : At(c.start);
    // The grain is chosen by the words "bad grain" in the case's name, so renaming that case
    // changes what it tests. Elsewhere the grain is the record at 0x2000.
    uint32_t grain = std::string(c.what).find("bad grain") != std::string::npos ? 0x30 : At(0x2000);
    EXPECT_EQ(Printed([&] { RTSC_Backtrace(start, grain); }), c.printed) << c.what;
  }
}

// A dynamic-data page of the bitmap spans 64 KB, of which a block may commit only a part: the
// report reads neither the uncommitted part nor a guard page, nor what is no memory of grains.
class PartlyCommitted : public DynamicData {
 protected:
  static void SetUpTestSuite() { EnsureLinked(); }
  void SetUp() override {
    DynamicData::SetUp();
    part_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(part_, nullptr);
    // After these steps the first 4 KB can be read, the next 4 KB are a guard page, and the rest
    // from 0x2000 on is only reserved.
    ASSERT_NE(VirtualAlloc(part_, 0x2000, MEM_COMMIT, PAGE_READWRITE), nullptr);
    DWORD old;
    // The first access to a guard page raises an exception and removes the guard, so the report
    // has to find this out without touching the page.
    ASSERT_TRUE(VirtualProtect(part_ + 0x1000, 0x1000, PAGE_READWRITE | PAGE_GUARD, &old));
    // The bitmap marks the whole 64 KB as dynamic, so a refusal in this block must come from the
    // state of the memory itself.
    Mark(Part(0));
  }
  void TearDown() override {
    // MEM_RELEASE with size 0 frees the whole reservation, including its committed pages.
    VirtualFree(part_, 0, MEM_RELEASE);
    DynamicData::TearDown();
  }
  uint32_t Part(uint32_t offset) const { return reinterpret_cast<uint32_t>(part_) + offset; }
  uint8_t *part_ = nullptr;
};

TEST_F(PartlyCommitted, OnlyCommittedMemoryOfGrainsIsReadable) {
  static uint32_t notOfAGrain[4];
  uint32_t onTheStack[2] = {0, 0};
  // The entire range must be readable: a word at 0xFFE reaches two bytes into the guard page and
  // fails. 0xFFFFFFF0 plus 0x20 wraps round to 0x10 and is refused, while a range of zero bytes
  // passes even in the lowest page.
  struct Case {
    const char *what;
    uint32_t address, bytes;
    int readable;
  } cases[] = {
      {"committed dynamic data", Part(0), 4, 1},
      {"the last committed word", Part(0xFFC), 4, 1},
      {"a word across into the guard page", Part(0xFFE), 4, 0},
      {"the guard page", Part(0x1000), 4, 0},
      {"the uncommitted rest of the page", Part(0x4000), 4, 0},
      {"a whole committed page", At(0), 0x10000, 1},
      {"the committed part and on into the rest", Part(0), 0x3000, 0},
      {"the main grain's stack block", reinterpret_cast<uint32_t>(mainBlock_), MAIN_STACK_BLOCK_SIZE, 1},
      {"the loaded code", gLoadedCodeStart, 64, 1},
      {"the thread's own stack", reinterpret_cast<uint32_t>(onTheStack), sizeof onTheStack, 1},
      {"static data of no grain", reinterpret_cast<uint32_t>(notOfAGrain), 4, 0},
      {"the lowest page", 0x10, 4, 0},
      {"a range that wraps", 0xFFFFFFF0, 0x20, 0},
      {"nothing at all", 0x10, 0, 1},
  };
  for (const Case &c : cases) EXPECT_EQ(RTSC_IsReportReadable(c.address, c.bytes), c.readable) << c.what;
}

TEST_F(PartlyCommitted, BacktracesStopBeforeMemoryTheyCannotRead) {
  const std::string head = "*** Backtrace:\n";
  // A record in the committed page whose link cell lies in the uncommitted part, or the guard page.
  for (uint32_t cell : {Part(0x4000), Part(0x1000)}) {
    // Both cells are aligned and marked as dynamic data, so neither of those checks stops the
    // walk; it is the failed read test that gives the "Bad stack location" line.
    Word(0x1000) = cell;
    EXPECT_EQ(Printed([&] { RTSC_Backtrace(At(0x1000), At(0x2000)); }),
              head + "*** Bad stack location " + Hex(cell) + " in activation record " + Hex(At(0x1000)) + "\n");
  }
  // A record in the uncommitted part.
  EXPECT_EQ(Printed([&] { RTSC_Backtrace(Part(0x4000), At(0x2000)); }),
            head + "*** Invalid activation record encountered " + Hex(Part(0x4000)) + "\n");
}

class Semaphores : public DynamicData {
 protected:
  static void SetUpTestSuite() { EnsureLinked(); }
  void SetUp() override {
    DynamicData::SetUp();
    savedTracking_ = gSemaphoreTracking;
    savedList_ = gLiveSemaphoreList;
    // Semaphore 1 at 0x3000 with two queued grains, semaphore 2 at 0x3010 with none.
    for (uint32_t s : {0x3000u, 0x3010u}) {
      Word(s + SEM_LOCK) = static_cast<uint32_t>(SEM_LOCK_FREE);
      // An empty queue points back to its own semaphore, at both ends.
      Word(s + SEM_FIRST) = Word(s + SEM_LAST) = At(s);
    }
    // The queue is a ring: semaphore, grain at 0x4000, grain at 0x4100, and back to the semaphore.
    // The links point to the wait node inside a grain, not to its start, so the printer has to
    // subtract GR_WAIT_NODE to show the grain's address.
    Word(0x3000 + SEM_FIRST) = At(0x4000 + GR_WAIT_NODE);
    Word(0x4000 + GR_WAIT_NEXT) = At(0x4100 + GR_WAIT_NODE);
    Word(0x4100 + GR_WAIT_NEXT) = At(0x3000);
    Word(0x3000 + SEM_LAST) = At(0x4100 + GR_WAIT_NODE);
    Word(0x4000 + GR_RESUME) = Entry(0).pc;
    Word(0x4100 + GR_RESUME) = Entry(3).pc;
    Track(0x5000, 0x3000, 0x5020);
    Track(0x5020, 0x3010, static_cast<uint32_t>(SEMTRACK_END));
  }
  void TearDown() override {
    gSemaphoreTracking = savedTracking_;
    gLiveSemaphoreList = savedList_;
    DynamicData::TearDown();
  }
  // Takes offsets in the page and stores addresses. SEMTRACK_END is a marker and not an offset, so
  // it is stored unchanged.
  void Track(uint32_t at, uint32_t semaphore, uint32_t next) {
    Word(at + SEMTRACK_NEXT) = next == static_cast<uint32_t>(SEMTRACK_END) ? next : At(next);
    Word(at + SEMTRACK_SEMAPHORE) = At(semaphore);
    Word(at + SEMTRACK_INITIALIZED) = Entry(1).pc;
    Word(at + SEMTRACK_LAST_UNLOCK) = Entry(2).pc;
    Word(at + SEMTRACK_LAST_LOCK) = Entry(5).pc;
  }
  std::string Waiters() const {
    return "  Granule @ " + Hex(At(0x4000)) + ": Line 10 main.mv @ src/app/main.mv\n  Granule @ " + Hex(At(0x4100)) +
           ": Line 3 plain.mv @ plain.mv\n";
  }
  int32_t savedTracking_, savedList_;
};

TEST_F(Semaphores, WaitersInQueueOrderAndTheLockReleased) {
  EXPECT_EQ(Printed([&] { RTSC_PrintSemaphoreWaiters(At(0x3000)); }), Waiters());
  // The printer works with the semaphore's lock, so the lock must be free again afterwards or the
  // next user would find it held.
  EXPECT_EQ(Word(0x3000 + SEM_LOCK), static_cast<uint32_t>(SEM_LOCK_FREE));
  EXPECT_EQ(Printed([&] { RTSC_PrintSemaphoreWaiters(At(0x3010)); }), "");
}

TEST_F(Semaphores, LiveSemaphoresWithTheirPlacesAndWaiters) {
  // The list is printed only with tracking on; the end of this test turns it off and gets a hint
  // about the option instead.
  gSemaphoreTracking = 1;
  gLiveSemaphoreList = static_cast<int32_t>(At(0x5000));
  std::string places =
      "  Initialized: Lines 11-14 main.mv @ src/app/main.mv\n  Last Unlock: Line 14 main.mv @ src/app/main.mv\n"
      "  Last Lock:   Line 7  @ dir/\n";
  // Semaphores are numbered from 1 in list order, and each ends with an empty line. The second has
  // no waiters, so that line follows its places directly.
  EXPECT_EQ(Printed([] { RTSC_PrintLiveSemaphores(); }),
            "Live Semaphores:\nSemaphore 1 @ " + Hex(At(0x3000)) + "\n" + places + Waiters() + "\nSemaphore 2 @ " +
                Hex(At(0x3010)) + "\n" + places + "\n");
  EXPECT_EQ(gLiveSemaphoreList, static_cast<int32_t>(At(0x5000)));   // released with its head
  // An empty list prints just the heading, and its end marker must still be there afterwards.
  gLiveSemaphoreList = SEMTRACK_END;
  EXPECT_EQ(Printed([] { RTSC_PrintLiveSemaphores(); }), "Live Semaphores:\n");
  EXPECT_EQ(gLiveSemaphoreList, SEMTRACK_END);
  gSemaphoreTracking = 0;
  EXPECT_EQ(Printed([] { RTSC_PrintLiveSemaphores(); }), "Live Semaphores:\nUse command line option -Ds\n");
}

}  // namespace
