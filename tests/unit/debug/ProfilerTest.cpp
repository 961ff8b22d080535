// The stack-trace profiler on a hand-made code area and grain stack: where each sampler finds
// the caller inside the entry and exit sequences, the damaged stacks it must not follow, the
// call tree's counts and its aggregation, and the profile file's node records and name.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Capture.h"
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "debug/RTSDiagnostics.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemory.h"

// Sets up a small imitation of a running program, with an allocated block for frame records and
// grain stack and a byte array for loaded code, and checks what the profiler reports about it. The
// fixture points the runtime's global tables at these before a test and puts the old values back
// afterwards. Sampler tests fill a ProfileSample with register values, pass it to a sampler and
// follow the returned leaf up to gProfileRoot. Later tests insert nodes by hand to check counting,
// aggregation and the written file. The last two need no fixture and cover the file's name and a
// failed open.
extern "C" void RTSYield(void);

namespace {

constexpr uint8_t kEntry[32] = {0x64, 0x8B, 0x35, 0x18, 0x00, 0x00, 0x00, 0x55, 0x33, 0xED, 0x8D, 0xB6, 0x98, 0x0E, 0x00, 0x00,
                                0x0B, 0x2E, 0x0F, 0x84, 0x10, 0x01, 0x00, 0x00, 0x89, 0x45, 0x04, 0x8B, 0x45, 0x00, 0x89, 0x06};
constexpr uint8_t kExit[26] = {0x64, 0x8B, 0x3D, 0x18, 0x00, 0x00, 0x00, 0x8D, 0xBF, 0x98, 0x0E, 0x00, 0x00,
                               0x8B, 0x65, 0x00, 0x8B, 0x0F, 0x8B, 0xF5, 0x5D, 0x89, 0x0E, 0x89, 0x37, 0xC3};

// Offsets in the code area: a function at 0x40 (entry, the link-cell store, a body, its exit at
// 0x80) and a caller's return address at 0x104.
constexpr uint32_t kFunction = 0x40, kLinkStore = 0x60, kBody = 0x70, kExitAt = 0x80, kReturn = 0x104;

// Holds one call ready to be sampled. The callee's record at 0x2000 points to the link cell at
// 0x7FF8, which holds the caller's record at 0x1000 and the return address at code offset 0x104. A
// walk from the callee's record therefore meets one caller and then the bottom mark.
class Profiler : public ::testing::Test {
 public:
  void SetUp() override {
    // The values go in by position, so they must follow the member order of saved_. They are taken
    // before anything is changed, so TearDown can restore them even when the allocation check
    // below ends SetUp early.
    saved_ = {gDynamicDataPages, gLoadedCodeStart, gLoadedCodeEnd, gProgramEntry, gLineTable, gLineTableCount};
    savedRoot_ = gProfileRoot;
    gProfileRoot = ProfileTreeNode{};
    page_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(page_, nullptr);
    memset(bitmap_, 0, sizeof bitmap_);
    uint32_t p = reinterpret_cast<uint32_t>(page_);
    // One bit stands for 64 KB of address space: the top 11 address bits choose the word, the next
    // 5 the bit. A block at 0x00350000 gives word 1, bit 21. VirtualAlloc reserves on 64 KB
    // boundaries, so this one bit covers the whole block and nothing outside it counts as dynamic
    // data.
    bitmap_[p >> 21] |= 1u << ((p >> 16) & 31);
    gDynamicDataPages = bitmap_;

    memset(code_, 0x90, sizeof code_);
    memcpy(code_ + kFunction, kEntry, sizeof kEntry);
    const uint8_t link[] = {0x89, 0x65, 0x00, 0x8D};
    memcpy(code_ + kLinkStore, link, sizeof link);
    memcpy(code_ + kExitAt, kExit, sizeof kExit);
    gLoadedCodeStart = Code(0);
    gLoadedCodeEnd = Code(sizeof code_);
    gProgramEntry = Code(0);
    // Start addresses ascend, and an entry covers the code up to the next one. The body at 0x70
    // thus reads as location 11 from the entry of 0x60, and the return address 0x104 as location
    // 20 from that of 0x100.
    lines_[0] = {Code(0), 1};
    lines_[1] = {Code(kFunction), 10};
    lines_[2] = {Code(kLinkStore), 11};
    lines_[3] = {Code(kExitAt), 12};
    lines_[4] = {Code(0x100), 20};
    gLineTable = reinterpret_cast<uint32_t>(lines_);
    gLineTableCount = 5;

    // The caller's record is the bottom frame; the callee's link cell on the grain stack holds
    // the caller's record and the return address.
    Word(kCaller) = BOTTOM_FRAME_MARK;
    Word(kCell) = At(kCaller);
    Word(kCell + 4) = Code(kReturn);
    Word(kCallee) = At(kCell);
  }
  void TearDown() override {
    gDynamicDataPages = saved_.pages;
    gLoadedCodeStart = saved_.start;
    gLoadedCodeEnd = saved_.end;
    gProgramEntry = saved_.entry;
    gLineTable = saved_.lineTable;
    gLineTableCount = saved_.lineCount;
    gProfileRoot = savedRoot_;
    VirtualFree(page_, 0, MEM_RELEASE);
  }

  static constexpr uint32_t kCaller = 0x1000, kCallee = 0x2000, kCell = 0x7FF8, kStack = 0x7000;
  uint32_t At(uint32_t offset) const { return reinterpret_cast<uint32_t>(page_) + offset; }
  uint32_t &Word(uint32_t offset) { return *reinterpret_cast<uint32_t *>(page_ + offset); }
  uint32_t Code(uint32_t offset) const { return reinterpret_cast<uint32_t>(code_) + offset; }

  // Fits compiled and register-level code: the native stack bounds are 0 and the activity is -1,
  // the value for no foreign function.
  ProfileSample Sample(uint32_t pc, uint32_t esp, uint32_t ebp) const {
    return ProfileSample{pc, esp, ebp, At(kStack), 0, 0, -1};
  }

  // The keys from the first level down to the node, and the node's count.
  static std::vector<uint32_t> PathOf(const ProfileTreeNode *n) {
    std::vector<uint32_t> keys;
    // Inserting at the front turns the climb from leaf to root into top-down order. The root ends
    // the loop and adds no key.
    for (; n != nullptr && n != &gProfileRoot; n = n->parent) keys.insert(keys.begin(), n->key);
    return keys;
  }

  struct {
    uint32_t *pages;
    uint32_t start, end, entry, lineTable, lineCount;
  } saved_;
  ProfileTreeNode savedRoot_;
  uint8_t *page_ = nullptr;
  uint32_t bitmap_[2048];
  alignas(64) static inline uint8_t code_[0x200];
  struct LineEntry {
    uint32_t pc, location;
  } lines_[5];
};

TEST_F(Profiler, CompiledCodeFindsItsCallerAtEachStepOfTheEntryAndExit) {
  struct Case {
    const char *what;
    uint32_t pc;
    bool callerRecordOnTop;   // else the return address on top and the caller's record in ebp
    bool ownRecord;           // the frame pointer is the function's own record
    bool inRegion;
  } cases[] = {
      {"the body, outside a region", kBody, false, true, false},
      {"the link-cell store, outside a region", kLinkStore, true, false, false},
      {"the entry's first instruction", kFunction, false, false, true},
      {"before the push of the caller's record", kFunction + 7, false, false, true},
      {"after the push", kFunction + 8, true, false, true},
      {"the link-cell store", kLinkStore, true, false, true},
      {"the exit's start", kExitAt, false, true, true},
      {"the exit back at the link cell", kExitAt + 16, true, false, true},
      {"the exit before the pop", kExitAt + 20, true, false, true},
      {"the exit after the pop", kExitAt + 21, false, false, true},
      {"the exit's last store, no call after its return", kExitAt + 23, false, false, true},
      {"the exit's return", kExitAt + 25, false, false, true},
  };
  // The tree is emptied for every case, so a count of 1 proves that this sample made the leaf and
  // no earlier case is counted with it.
  for (const Case &c : cases) {
    gProfileRoot = ProfileTreeNode{};
    const uint32_t pc = Code(c.pc);
    uint32_t esp = 0, ebp = 0;
    // The three layouts are the places where the caller can be found: through the function's own
    // record, in the two words on top of the stack, or split between ebp and the top word. All
    // three describe the same call, so the expected caller never changes.
    if (c.ownRecord) {
      ebp = At(kCallee);
      esp = At(kCell);
    } else if (c.callerRecordOnTop) {
      esp = At(kCell);          // {caller's record, return address}
      ebp = 0x12345;            // not a record yet
    } else {
      esp = At(kCell + 4);      // the return address
      ebp = At(kCaller);
    }
    ProfileSample s = Sample(pc, esp, ebp);
    ProfileTreeNode *leaf = c.inRegion ? RTSProfileSampleCompiledInRegion(&s) : RTSProfileSampleCompiled(&s);
    ASSERT_NE(leaf, nullptr) << c.what;
    EXPECT_EQ(leaf->count, 1u) << c.what;
    EXPECT_EQ(leaf->pc, pc) << c.what;
    // The first key is the caller's location, taken from the return address, and the second is
    // that of the sampled PC. For the entry plus 7 the path is 20, 10; for the exit plus 16 it is
    // 20, 12.
    EXPECT_EQ(PathOf(leaf), (std::vector<uint32_t>{20, RTSC_PCToLocation(pc, nullptr)})) << c.what;
  }
}

TEST_F(Profiler, ARegionPCOutsideTheSequencesIsALeafBelowTheRoot) {
  // With esp and ebp both 0 there is no caller to find, and the sample must still be counted
  // instead of being dropped.
  ProfileSample s = Sample(Code(kBody), 0, 0);
  ProfileTreeNode *leaf = RTSProfileSampleCompiledInRegion(&s);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->parent, &gProfileRoot);
  EXPECT_EQ(leaf->key, 11u);
}

TEST_F(Profiler, DamagedStacksDropTheSample) {
  struct Case {
    const char *what;
    uint32_t cell, ebp;
  } cases[] = {
      {"a link cell of 0", 0, At(kCallee)},
      {"a link cell outside dynamic data", 0x10, At(kCallee)},
      {"a misaligned link cell", At(kCell) + 2, At(kCallee)},
      {"a link cell whose caller is the record itself", At(kCell), At(kCallee)},
      {"a frame pointer of 0", At(kCell), 0},
      {"a frame pointer in the code", At(kCell), Code(0x40)},
      {"a misaligned frame pointer", At(kCell), At(kCallee) + 4},
      {"a frame pointer in memory that is not committed", At(kCell), 0x7FFE0000},
  };
  for (const Case &c : cases) {
    gProfileRoot = ProfileTreeNode{};
    Word(kCallee) = c.cell;
    // The label is part of the setup: the word "itself" in it makes the cell name the callee's own
    // record as its caller, a chain that a walk could follow forever. Rewording that label changes
    // what the case tests.
    Word(kCell) = std::string(c.what).find("itself") != std::string::npos ? At(kCallee) : At(kCaller);
    ProfileSample s = Sample(Code(kBody), At(kCell), c.ebp);
    EXPECT_EQ(RTSProfileSampleCompiled(&s), nullptr) << c.what;
    // A dropped sample must also leave the tree untouched, with no partly inserted path.
    EXPECT_EQ(gProfileRoot.firstChild, nullptr) << c.what;
  }
}

TEST_F(Profiler, AForeignCallIsALeafOfItsNumberBelowTheInnermostCompiledFrame) {
  // The saved grain stack: the frame, two words that are no code address, then the return
  // address of the foreign call.
  Word(kStack) = At(kCallee);
  Word(kStack + 4) = 0x1234;
  Word(kStack + 8) = At(kCaller);
  Word(kStack + 12) = Code(kBody);
  // The stack pointer 0x50000 lies between the native stack bounds 0x60000 and 0x40000, and 58 is
  // the number of the running foreign function, which ends up in the low half of the leaf's key.
  ProfileSample s{0x7C000000, 0x50000, 0, At(kStack), 0x60000, 0x40000, 58};
  ProfileTreeNode *leaf = RTSC_ProfileSampleForeign(&s);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->key, 0xFFFE0000u | 58);
  EXPECT_EQ(leaf->pc, Code(kBody));
  // The saved frame leads to the caller at 20, the return address found at the fourth word gives
  // 11, and the foreign function itself comes last.
  EXPECT_EQ(PathOf(leaf), (std::vector<uint32_t>{20, 11, 0xFFFE0000u | 58}));
  // Off the native stack, or outside a foreign function, no sample.
  s.esp = 0x70000;
  EXPECT_EQ(RTSC_ProfileSampleForeign(&s), nullptr);
  s.esp = 0x50000;
  s.activity = -1;
  EXPECT_EQ(RTSC_ProfileSampleForeign(&s), nullptr);
  // No compiled return address in the nine words: the pseudo PC of no frame.
  for (uint32_t i = 1; i <= 9; i++) Word(kStack + 4 * i) = 0x1234;
  // The caller's record carries the bottom mark, so the walk yields no frames and the pseudo PC
  // becomes the first level.
  Word(kStack) = At(kCaller);
  s.activity = 58;
  leaf = RTSC_ProfileSampleForeign(&s);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(PathOf(leaf), (std::vector<uint32_t>{0xFFFF0000u, 0xFFFE0000u | 58}));
}

TEST_F(Profiler, RegisterLevelCodeWithoutAFrameIsALeafOfItsCategoryAtTheRoot) {
  // The table is put in order before the two samples below have their PC classified by it.
  RTSC_SortPCTable(PCtoRTSASMIndexTable, PCtoRTSASMIndexCount);
  // One byte past the start, so the lookup has to place an address inside the routine and not just
  // match its first address.
  const uint32_t pc = reinterpret_cast<uint32_t>(&RTSYield) + 1;
  ProfileSample s = Sample(pc, 0, 0);
  // Both samples are taken before the checks, so the shared node already counts 2 when it is read
  // through a.
  ProfileTreeNode *a = RTSProfileSampleAtRoot(&s), *b = RTSProfileSampleAtRoot(&s);
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->parent, &gProfileRoot);
  EXPECT_EQ(a->key, 0xFFFC0000u | 16);   // the context switch
  EXPECT_EQ(a->count, 2u);
  EXPECT_EQ(ClassifyPC(0x1000), static_cast<uint32_t>(CODE_TYPE_NONEXECUTABLE));   // below the register-level code
}

TEST_F(Profiler, CountsSaturateAndAggregateUpTheTree) {
  ProfileTreeNode *a = RTSProfileTreeInsert(&gProfileRoot, 5, 0);
  ProfileTreeNode *b = RTSProfileTreeInsert(a, 7, 0);
  ProfileTreeNode *c = RTSProfileTreeInsert(a, 6, 0);
  // Inserting a key that the parent already has returns the existing node, which is how repeated
  // samples meet in one count.
  EXPECT_EQ(RTSProfileTreeInsert(a, 7, 0), b);
  EXPECT_EQ(b->parent, a);
  // The first hit reaches 0xFFFFFFFF and the second must stay there instead of wrapping to 0.
  // Adding the 3 of c during aggregation must not wrap either, so a and the root end at the same
  // limit.
  b->count = 0xFFFFFFFE;
  RTSProfileCountHit(b);
  RTSProfileCountHit(b);
  EXPECT_EQ(b->count, 0xFFFFFFFFu);
  c->count = 3;
  AggregateStackTraceCounts();
  EXPECT_EQ(a->count, 0xFFFFFFFFu);
  EXPECT_EQ(gProfileRoot.count, 0xFFFFFFFFu);
}

// Reads in binary mode, so the carriage returns the test compares survive. The character is held
// in an int because a byte of 0xFF must stay distinct from EOF. A file that cannot be opened gives
// an empty string.
std::string Slurp(const wchar_t *path) {
  FILE *f = _wfopen(path, L"rb");
  std::string s;
  if (!f) return s;
  int ch;
  while ((ch = fgetc(f)) != EOF) s += static_cast<char>(ch);
  fclose(f);
  return s;
}

TEST_F(Profiler, TheFileWritesItsNodesByKeyOnTheFirstLevelAndByCountBelow) {
  // First level: two register-level categories.  Below the first, four children with counts
  // 2, 5, 2 and 1 (inserted in that order), one of them with a child of its own.
  const uint32_t k1 = 0xFFFC0010, k2 = 0xFFFC000C;
  // The node with the smaller key goes in first but is expected last in the file, so insertion
  // order cannot pass for the right order on this level.
  ProfileTreeNode *low = RTSProfileTreeInsert(&gProfileRoot, k2, 0);
  ProfileTreeNode *high = RTSProfileTreeInsert(&gProfileRoot, k1, 0);
  low->count = 1;
  ProfileTreeNode *kids[4];
  const uint32_t keys[4] = {0xFFFD0003, 0xFFFD0001, 0xFFFD0004, 0xFFFD0002};
  // These are the counts before aggregation. The second child has 4 of its own and gains 1 from
  // the grandchild, which makes the 5 it is sorted by.
  const uint32_t counts[4] = {2, 4, 2, 1};
  for (int i = 0; i < 4; i++) {
    kids[i] = RTSProfileTreeInsert(high, keys[i], 0);
    kids[i]->count = counts[i];
  }
  ProfileTreeNode *grandchild = RTSProfileTreeInsert(kids[1], 0xFFFE003A, 0);
  grandchild->count = 1;
  ProfileTreeNode *zero = RTSProfileTreeInsert(kids[3], 0xFFFF0000, 0);   // count 0: left out
  (void)zero;

  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  swprintf(gObjectFileName, kObjectFileNameUnits, L"%lsprofile_test.m0b", dir);
  wchar_t stdName[MAX_PATH];
  swprintf(stdName, MAX_PATH, L"%lsprofile_test.std", dir);
  const uint32_t savedWorkers = gWorkerCount;
  gWorkerCount = 3;
  RTSC_InitConsoleLock();
  std::string console = Printed([] { WriteStackTraceProfile(); });
  // Put back before any check runs, so a failing check cannot leave the changed worker count to
  // later tests.
  gWorkerCount = savedWorkers;
  std::string file = Slurp(stdName);
  DeleteFileW(stdName);

  char name[MAX_PATH];
  snprintf(name, sizeof name, "%lsprofile_test", dir);
  EXPECT_EQ(console, std::string("RTS: Stack trace profile data (11 samples) stored in: ") + name + ".std\n");
  // Searching backwards from position 0 can match at the very start only, so this checks how the
  // file begins.
  EXPECT_EQ(file.rfind(std::string("STACK TRACE: ") + name + ".m0b\r\nVERSION 1\r\n\r\nnCPUS 3\r\n", 0), 0u);
  auto node = [](const ProfileTreeNode *n, uint32_t depth) {
    char b[200];
    snprintf(b, sizeof b, "\r\n( Depth %u Count %u NodeP %x ParentP %x Line %u File %u FnLine 0 ", depth, n->count,
             reinterpret_cast<uint32_t>(n), reinterpret_cast<uint32_t>(n->parent), n->key & 0xFFFF, n->key >> 16);
    return std::string(b);
  };
  // Counts after aggregation: high 2 + 5 + 2 + 1 = 10, the child with the grandchild 5.
  std::string tree = "STACK TRACE SAMPLES 11" + node(high, 0) + node(kids[1], 1) + node(grandchild, 2) + "))" +
                     node(kids[0], 1) + ")" + node(kids[2], 1) + ")" + node(kids[3], 1) + "))" + node(low, 0) +
                     ")\r\n";
  const size_t at = file.find("STACK TRACE SAMPLES");
  ASSERT_NE(at, std::string::npos);
  // Compares everything to the end of the file, so the node without samples must be absent. The
  // two children that tie at 2 appear in the order of their insertion.
  EXPECT_EQ(file.substr(at), tree);
  EXPECT_NE(file.find("RTSNAMES 107\r\n0: RTS: Unclassifiable code\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\n106: RTS: Program abort\r\nSTACK TRACE SAMPLES"), std::string::npos);
}

TEST(ProfileFile, NameIsTheObjectFileNameWithStdForItsLastThreeCharacters) {
  struct Case {
    const wchar_t *object, *profile;
  } cases[] = {{L"prog.m0b", L"prog.std"}, {L"C:\\dir\\x.M0B", L"C:\\dir\\x.std"}, {L"ab", L"std"}};
  for (const Case &c : cases) {
    wchar_t out[64];
    // The three characters are replaced whatever they are, upper case included. A name shorter
    // than that, such as the two-character one, is replaced as a whole.
    RTSC_ProfileFileName(c.object, out, 64);
    EXPECT_STREQ(out, c.profile);
  }
}

TEST(ProfileFile, AFileThatCannotBeOpenedEndsTheRunWithStatus1) {
  // The block runs in a child process, so neither the exit nor the object file name it sets
  // reaches the other tests.
  EXPECT_EXIT(
      {
        RTSC_InitConsoleLock();
        swprintf(gObjectFileName, kObjectFileNameUnits, L"Z:\\no\\such\\directory\\prog.m0b");
        WriteStackTraceProfile();
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
