// The whole link on object texts in memory: descriptor checks, the bounds, the table steps.
#include <gtest/gtest.h>
#include <cstring>
#include <cwchar>
#include <windows.h>
#include "LoaderTestSupport.h"
#include "RTSGlobals.h"
#include "RTSConsole.h"
#include "memory/RTSMemory.h"

namespace {

// The values are bits, so a case can name one encoding or both: Both is 1 | 2 = 3, and c.enc & enc
// is non-zero when the case applies to the encoding being run.
enum Enc { Ansi = 1, Unicode = 2, Both = 3 };
struct LinkCase {
  const char *name;
  ProgramShape shape;
  int enc;
  uint32_t status;
  std::string output;   // {B+hex}: gCodeBase + hex
};

// Starts from the default shape, which links, and lets the lambda change a field or two, so a case
// states just how it departs from a valid program.
ProgramShape With(void (*f)(ProgramShape &)) {
  ProgramShape s;
  f(s);
  return s;
}

const std::vector<LinkCase> &Cases() {
  // By default the EH table is at 0x80, the CS table at 0xC0, the descriptor at 0x100, and the
  // code size is 0x114; the expected addresses follow from these. With csWordDelta -8 the CS start
  // word is B+b8, and the last EH entry is looked for 8 bytes below it, at B+b0. With
  // descriptorDelta 4 the words are read one place late: the line table offset 0x40 is taken for
  // the CS start, so the EH end is reported at 0x40 - 8 = 0x38.
  static const std::vector<LinkCase> cases = {
      {"valid program links", {}, Both, 0, ""},
      {"CS start 8 off a 16 boundary", With([](ProgramShape &s) { s.csWordDelta = -8; }), Ansi, 12,
       "{B+b8}: Bad CS_Table start\n{B+b0}: Bad EH_Table end\n"},
      {"CS start 8 off a 16 boundary moves up in UTF-16", With([](ProgramShape &s) { s.csWordDelta = -8; }), Unicode, 0,
       ""},
      {"CS start 4 off", With([](ProgramShape &s) { s.csWordDelta = 4; }), Unicode, 12, "{B+cc}: Bad CS_Table start\n"},
      {"CS end off a 16 boundary", With([](ProgramShape &s) { s.descriptorDelta = 4; }), Ansi, 12,
       "{B+104}: Bad CS_Table end\n{B+38}: Bad EH_Table end\n"},
      {"EH start misaligned", With([](ProgramShape &s) { s.ehWordDelta = 4; }), Both, 12,
       "EH table is not aligned on a 8 byte boundary\n"},
      {"EH table with five entries", With([](ProgramShape &s) { s.ehWordDelta = 24; }), Both, 12,
       "{B+98}: EH_Table has fewer than 6 entries\n"},
      {"EH table end marker missing", With([](ProgramShape &s) { s.lastEhPcIsEnd = false; }), Ansi, 12,
       "{B+b8}: Bad EH_Table end\n"},
      {"EH table end marker is not read in UTF-16", With([](ProgramShape &s) { s.lastEhPcIsEnd = false; }), Unicode, 0,
       ""},
      {"EH table after CS table", With([](ProgramShape &s) { s.ehWordDelta = 0x100; }), Ansi, 12,
       "Program tables out of order or outside the code area: EH {B+180}-{B+c0} CS {B+c0}-{B+100}\n"},
      {"EH table after CS table ending at the CS start word", With([](ProgramShape &s) { s.ehWordDelta = 0x100; }), Unicode, 12,
       "Program tables out of order or outside the code area: EH {B+180}-{B+b8} CS {B+c0}-{B+100}\n"},
      {"line table behind the file names", With([](ProgramShape &s) { s.lineTableOffset = 0x50; }), Both, 12,
       "LineTable or FileNameTable outside the code area: {B+50} {B+48}\n"},
      {"file names without end", With([](ProgramShape &s) { s.endFileNames = false; }), Both, 12,
       "LineTable or FileNameTable outside the code area: {B+40} {B+48}\n"},
      {"no descriptor command", With([](ProgramShape &s) { s.descriptor = false; }), Both, 12,
       "Object file has no program table descriptor.\n"},
      {"no final at", With([](ProgramShape &s) { s.finalAt = false; }), Ansi, 12,
       "Object file ends without @ command.\nUnexpected end of file.\n"},
      // The descriptor at the code size itself still leaves the merges their reserve.
      {"descriptor at the code size", With([](ProgramShape &s) { s.codeSizeDelta = -20; }), Both, 0, ""},
      {"descriptor 4 above the code size", With([](ProgramShape &s) { s.codeSizeDelta = -24; }), Both, 12,
       "Program table descriptor at offset 100 beyond the code size fc\n"},
      {"descriptor 0x40 above the code size", With([](ProgramShape &s) { s.codeSizeDelta = -0x54; }), Both, 12,
       "Program table descriptor at offset 100 beyond the code size c0\n"},
      {"descriptor 0x1000 above the code size", With([](ProgramShape &s) { s.descriptorDelta = 0x1000; s.codeSizeDelta = -20; }),
       Both, 12, "Program table descriptor at offset 1100 beyond the code size 100\n"},
      {"version 14", With([](ProgramShape &s) { s.versionNumber = 0x14; }), Both, 12,
       "Incompatible object code. Use Compiler Version 19\n"},
  };
  return cases;
}

class LinkDescriptor : public ::testing::TestWithParam<std::tuple<LinkCase, Enc>> {};

TEST_P(LinkDescriptor, StatusAndMessages) {
  const auto &[c, enc] = GetParam();
  // Combine below pairs each case with both encodings; a pair outside the case's mask is reported
  // as skipped, not passed.
  if (!(c.enc & enc)) GTEST_SKIP();
  std::string text = ProgramText(c.shape);
  Outcome o = LinkText(enc == Unicode ? Utf16(text) : text);
  EXPECT_EQ(o.status, c.status);
  // Expanded after the run, because the messages hold absolute addresses and gCodeBase belongs to
  // the area of the link that has just ended.
  EXPECT_EQ(o.output, WithBase(c.output));
}

INSTANTIATE_TEST_SUITE_P(Table, LinkDescriptor,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(Ansi, Unicode)),
                         [](const auto &info) {
                           std::string n = std::get<0>(info.param).name;
                           // GoogleTest takes letters, digits and underscores in a parameter name,
                           // and the names must differ, hence the suffix for the encoding. The
                           // cast keeps a negative char out of isalnum, where it would be
                           // undefined.
                           for (char &ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n + (std::get<1>(info.param) == Ansi ? "_8bit" : "_utf16");
                         });

// With no @ there is no code size to go by, so the area is just the reserve. Stores far behind the
// program must then end in the bounds message and status 12, in both encodings.
TEST(Link, NoFinalAtNeverStoresOutsideTheSmallArea) {
  ProgramShape s;
  s.finalAt = false;
  for (bool utf16 : {false, true}) {
    std::string t = ProgramText(s);
    // ProgramText ends its last line with CR LF, so the appended * starts a new command. Its
    // operand is hexadecimal: 1800 is offset 6144.
    t += "*" + std::string(utf16 ? "2000" : "1800") + " >1 >2 >3\r\n";
    Outcome o = LinkText(utf16 ? Utf16(t) : t);
    EXPECT_EQ(o.status, 12u);
    EXPECT_EQ(gCodeAreaBytes, CodeAreaReserveBytes());
    EXPECT_NE(o.output.find("Store outside the code area at offset"), std::string::npos) << o.output;
  }
}

TEST(Link, TablesAreMergedAndSized) {
  ProgramShape s;
  std::string text = ProgramText(s);
  Outcome o = LinkText(text);
  // An assertion, not an expectation: the checks below read memory through gEHTable.start, which
  // means nothing after a stopped link.
  ASSERT_EQ(o.status, 0u) << o.output;
  uint32_t cs = gCodeBase + ProgramCSOffset(s);
  uint32_t csEnd = cs + 16 * s.csEntries;
  // The EH table lies directly before the CS table, so our EH entries push the CS start up. The
  // distance is rounded to 16 to keep the boundary its entries need: 24 bytes of EH entries would
  // move it by 32.
  EXPECT_EQ(gCSTable.start, cs + ((RTSOwnEHTableBytes() + 15) & ~15u));
  EXPECT_EQ(gCSTable.end, csEnd + CSTableGrowthBytes());
  uint32_t csCount = (gCSTable.end - gCSTable.start) / 16;
  EXPECT_EQ(csCount, s.csEntries + RTSOwnCSTableBytes() / 16);
  // Six reserved entries become four, around the program's own and ours.
  uint32_t ehCount = (gEHTable.end - gEHTable.start) / 8;
  EXPECT_EQ(ehCount, 4 + s.ehProgramEntries + RTSOwnEHTableBytes() / 8);
  const auto *eh = reinterpret_cast<const EHEntry *>(gEHTable.start);
  EXPECT_EQ(eh[0].pc, 0u);
  EXPECT_EQ(eh[ehCount - 1].pc, 0xFFFFFFFFu);
  // Entries must ascend by pc, though neighbours may share one. Writing k + 1 < ehCount avoids the
  // unsigned wrap that ehCount - 1 would have for an empty table.
  for (uint32_t k = 0; k + 1 < ehCount; ++k) EXPECT_LE(eh[k].pc, eh[k + 1].pc);
  EXPECT_EQ(gProgramEntry, gCodeBase);
  EXPECT_EQ(gLineTable, gCodeBase + 0x40);
  EXPECT_EQ(gFileNameTable, gCodeBase + 0x48);
  EXPECT_EQ(gLoadedCodeStart, gCodeBase);
  EXPECT_EQ(gCodeBase % 256, 0u);
}

TEST(Link, VerboseLinesAndTraceSuccess) {
  std::string text = ProgramText();
  gVerbose = 1;
  gLoaderTraceGiven = 1;
  // Offsets are traced when they are above the mask. None can be above all ones, so the trace adds
  // its success line and no offset lines.
  gLoaderTraceMask = 0xFFFFFFFF;
  Outcome o = LinkText(text, false);
  // Reset before the checks, so that later tests in this process don't get the extra output.
  gVerbose = 0;
  gLoaderTraceGiven = 0;
  char want[200];
  // CS offset, four entries of 16 bytes and the 20-byte descriptor: 0xC0 + 64 + 20 = 276, or
  // 0x114.
  uint32_t size = ProgramCSOffset(ProgramShape{}) + 16 * 4 + 20;
  snprintf(want, sizeof want, "Link_Encoding_UNICODE: 0\nCode size: %u  0x%x\nLoad address = 0x%x\nLink Load successful",
           size, size, gCodeBase);
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.output, want);
}

// A unit above 0xFF does not cut the name: the console's page shows it as '?'.
TEST(Link, FileNamesAreNamedInFull) {
  EXPECT_EQ(LinkNamedFile(L"x\u4e2dy\u4e2dz").output, "File not found: x?y?z.m0b");
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  // The process id keeps test processes that run at the same time from sharing a file.
  swprintf(name, MAX_PATH, L"%lse\u4e2d%lu.m0b", dir, static_cast<unsigned long>(GetCurrentProcessId()));
  HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  Outcome o = LinkNamedFile(name);
  // Removed before the checks, so a failed one leaves no file behind. The file is empty, which is
  // what brings up the size message.
  DeleteFileW(name);
  EXPECT_EQ(o.status, 12u);
  std::string tail = "e?" + std::to_string(GetCurrentProcessId()) + ".m0b\n";
  // Guards the subtraction below, which would wrap for a shorter output. The temporary directory
  // varies, so the message is compared at its head and its tail.
  ASSERT_GE(o.output.size(), tail.size());
  EXPECT_EQ(o.output.substr(0, 18), "Invalid file size ");
  EXPECT_EQ(o.output.substr(o.output.size() - tail.size()), tail) << o.output;
}

TEST(Link, TwoNamesOfOneRoutineAreBoundToOneAddress) {
  EXPECT_EQ(AddressOf(L"RTSGrainAttach"), AddressOf(L"HGDisconnectPort"));
  // AddressOf gives 0 for an unknown name, so two missing names would also compare equal above.
  EXPECT_NE(AddressOf(L"RTSGrainAttach"), 0u);
}

}  // namespace
