// Classification of an interrupted program counter against the critical-region table.
#include <gtest/gtest.h>
#include <vector>
#include "LoaderTestSupport.h"
#include "debug/RTSDiagnostics.h"

extern "C" int RTSC_ClassifyInterruptPC(uint32_t pc, uint32_t *datum);
extern "C" void RTSClassifyInterruptPC(void);

namespace {

uint32_t Addr(const void *p) { return reinterpret_cast<uint32_t>(p); }

// A table over a made-up address range: regions of every kind, one enclosing area.
constexpr uint32_t B = 0x70000000u;
// The searches need a table of some size: far-away fillers complete both.
std::vector<CSEntry> Regions() {
  std::vector<CSEntry> v = {
      {B + 0x100, B + 0x200, 0x2, B + 0x9100},           // clone at a distance of 0x9000
      {B + 0x200, B + 0x240, 0x808, B + 0x9200},         // no interruption, although a clone is named
      {B + 0x300, B + 0x380, 0x20208, B + 0x300},        // its own clone
      {B + 0x400, B + 0x800, 0x109, 0},                  // an area ...
      {B + 0x500, B + 0x540, 0x2, B + 0x9500},           // ... with a region inside
  };
  for (uint32_t k = 0; k < 16; ++k) v.push_back({B + 0x100000 + 0x10 * k, B + 0x100008 + 0x10 * k, 0x2, 0});
  return v;
}
std::vector<EHEntry> Handlers() {
  std::vector<EHEntry> v = {{0, 0xE0}, {B, 0xE1}, {B + 0x1000, 0xE2}};
  for (uint32_t k = 0; k < 16; ++k) v.push_back({B + 0x100000 + 0x10 * k, 0xF0 + k});
  v.push_back({0xFFFFFFFFu, 0xE3});
  return v;
}

class Classify : public ::testing::Test {
 protected:
  std::vector<CSEntry> cs = Regions();
  std::vector<EHEntry> eh = Handlers();
  TableSearchParameters savedCS = gCSTable, savedEH = gEHTable;
  uint32_t savedStart = gLoadedCodeStart, savedEnd = gLoadedCodeEnd;
  void SetUp() override {
    gCSTable = {Addr(cs.data()), 0, 0, 0, 0, Addr(cs.data() + cs.size())};
    gEHTable = {Addr(eh.data()), 0, 0, 0, 0, Addr(eh.data() + eh.size())};
    SizeTable(gCSTable, CS_ENTRY_BYTES, "small", "large %u %u\n");
    SizeTable(gEHTable, EH_ENTRY_BYTES, "small", "large %u %u\n");
    gLoadedCodeStart = B + 0x1000;    // the "program" lies above the regions
    gLoadedCodeEnd = B + 0x2000;
  }
  void TearDown() override {
    gCSTable = savedCS;
    gEHTable = savedEH;
    gLoadedCodeStart = savedStart;
    gLoadedCodeEnd = savedEnd;
  }
};

TEST_F(Classify, EveryKindOfProgramCounter) {
  const uint32_t asmStart = Addr(reinterpret_cast<const void *>(&RTSAsmCodeStart));
  const uint32_t asmPC = Addr(reinterpret_cast<const void *>(&RTSClassifyInterruptPC));
  struct Case {
    const char *what;
    uint32_t pc;
    int cls;
    uint32_t datum;   // checked unless ~0
  } cases[] = {
      {"at a region's start", B + 0x100, 0, B + 0x9100},
      {"inside a region: same offset in the clone", B + 0x1ff, 0, B + 0x91ff},
      {"a region's end is the next one's start", B + 0x200, 2, 0x808},
      {"no interruption wins over a named clone", B + 0x23f, 2, 0x808},
      {"just past a region, outside everything", B + 0x240, 1, ~0u},
      {"below the first region", B + 0xff, 1, ~0u},
      {"far below every region", 0x1000, 1, ~0u},
      {"a region that is its own clone", B + 0x310, 0, B + 0x310},
      {"inside an area without a clone", B + 0x450, 0, ~0u},
      {"a region inside the area", B + 0x520, 0, B + 0x9520},
      {"the area again, behind the inner region: the inner entry is found and has ended", B + 0x560, 1, ~0u},
      {"loaded code outside the regions", B + 0x1234, 3, 0xE2},
      {"loaded code's end is outside it", B + 0x2000, 1, ~0u},
      {"register-level code outside the regions", asmPC, 3, 0xE0},
      {"the first byte of the register-level code is not code", asmStart, 1, ~0u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t datum = 0x12345678;
    EXPECT_EQ(RTSC_ClassifyInterruptPC(c.pc, &datum), c.cls);
    if (c.datum != ~0u) EXPECT_EQ(datum, c.datum);
  }
}

}  // namespace

// The profiler's class word: a region's flags (10 for flags 0), 0 outside every region, and the
// whole-area test of a PC that only an area holds.
TEST_F(Classify, TheSamplersClassWordAndTheWholeAreaTest) {
  cs.insert(cs.begin() + 5, CSEntry{B + 0x600, B + 0x640, 0, 0});
  gCSTable = {Addr(cs.data()), 0, 0, 0, 0, Addr(cs.data() + cs.size())};
  SizeTable(gCSTable, CS_ENTRY_BYTES, "small", "large %u %u\n");
  struct Case {
    const char *what;
    uint32_t pc, cls;
    int inArea;
  } cases[] = {
      {"a region's flags", B + 0x100, 0x2, 0},
      {"a region that is never interrupted", B + 0x23f, 0x808, 0},
      {"outside every region", B + 0x240, 0, 0},
      {"below every region", 0x1000, 0, 0},
      {"an area outside its inner regions", B + 0x450, 0x109, 1},
      {"a region inside the area", B + 0x520, 0x2, 0},
      {"the area behind an inner region that has ended", B + 0x560, 0, 0},
      {"a region with flags 0", B + 0x600, 10, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RTSClassifyPCRegion(c.pc), c.cls) << c.what;
    EXPECT_EQ(RTSIsPCInCriticalRegion(c.pc), c.inArea) << c.what;
  }
}
