// The reader commands in both encodings: text in, image and messages out.
#include <gtest/gtest.h>
#include <cstring>
#include "LoaderTestSupport.h"
#include "RTSGlobals.h"

namespace {

// How an expected word is computed: as it stands, relative to gCodeBase, as the address of
// RTSYield, or as a displacement to RTSYield.
enum class Kind { Plain, Based, Routine, RoutineRel };
struct Word {
  // For Based the value is an offset; for RoutineRel it is the offset of the word itself, since
  // the displacement depends on where it is stored; for Routine it is not used.
  uint32_t offset, size, value;
  Kind kind;
};
enum Enc { Ansi = 1, Unicode = 2, Both = 3 };
struct ReaderCase {
  const char *name;
  std::string text;
  int enc;
  // Compared with linkResult. Reader errors clear that result without a stop, so the status is 0
  // in failing cases too.
  bool ok;
  std::string output;   // {B+hex} stands for gCodeBase + hex
  std::vector<Word> image;
};

uint32_t Yield() { return AddressOf(L"RTSYield"); }

// Each case holds a text, the messages and a few words of the resulting image. Words not listed
// are not checked, so a case that must leave memory alone lists the word with its old value or 0,
// as the one with the tab does: the reading ends at the tab and >2 is not stored.
const std::vector<ReaderCase> &Cases() {
  // A chain is a list of words, each holding the address of the next, with 0 at the end. "*10 +14
  // +18 >0" builds 10 -> 14 -> 18. The minus command replaces all three with B+30; the backslash
  // stores target - link - 4, so 30 gives 1C, 18 and 14. Percent leaves the earlier links and
  // writes into the last one, which joins two chains. Stores are little-endian: ";ABCDEF .1" lays
  // down AB EF CD 01, read back as 01CDEFAB.
  static const std::vector<ReaderCase> cases = {
      {"bang stores the routine address", "!RTSYield\r@", Both, true, "", {{0, 4, 0, Kind::Routine}}},
      {"plus relocates", "+10 @", Both, true, "", {{0, 4, 0x10, Kind::Based}}},
      {"greater stores a plain word", ">DEADBEEF >7@", Both, true, "", {{0, 4, 0xDEADBEEF, Kind::Plain}, {4, 4, 7, Kind::Plain}}},
      {"dot stores the low byte", ".1FF .2@", Both, true, "", {{0, 2, 0x02FF, Kind::Plain}}},
      {"less stores the low half", "<12345 <6@", Both, true, "", {{0, 4, 0x00062345, Kind::Plain}}},
      {"semicolon stores byte then half", ";ABCDEF .1@", Both, true, "", {{0, 4, 0x01CDEFAB, Kind::Plain}}},
      {"colon relocates plus four", ":20@", Both, true, "", {{0, 4, 0x24, Kind::Based}}},
      {"comma stores UTF-16 units", ",AB\r>1@", Both, true, "", {{0, 4, 0x00420041, Kind::Plain}, {4, 4, 1, Kind::Plain}}},
      {"star sets the load offset", "*8 >1 *2 .5@", Both, true, "", {{0, 4, 0x00050000, Kind::Plain}, {8, 4, 1, Kind::Plain}}},
      {"slash stores a call displacement", ">0 /RTSYield\r@", Both, true, "", {{4, 4, 4, Kind::RoutineRel}}},
      {"minus patches every link", "*10 +14 +18 >0 *0 -10 30@", Both, true, "",
       {{0x10, 4, 0x30, Kind::Based}, {0x14, 4, 0x30, Kind::Based}, {0x18, 4, 0x30, Kind::Based}}},
      {"equals patches with a plain value", "*10 +14 >0 *0 =10 7@", Both, true, "",
       {{0x10, 4, 7, Kind::Plain}, {0x14, 4, 7, Kind::Plain}}},
      {"backslash patches relative to each link", "*10 +14 +18 >0 *0 \\10 30@", Both, true, "",
       {{0x10, 4, 0x1C, Kind::Plain}, {0x14, 4, 0x18, Kind::Plain}, {0x18, 4, 0x14, Kind::Plain}}},
      {"ampersand patches with a routine", "*10 +14 +18 >0 *0 &10 RTSYield\r@", Both, true, "",
       {{0x10, 4, 0, Kind::Routine}, {0x14, 4, 0, Kind::Routine}, {0x18, 4, 0, Kind::Routine}}},
      {"bar patches routine displacements", "*10 +14 >0 *0 |10 RTSYield\r@", Both, true, "",
       {{0x10, 4, 0x10, Kind::RoutineRel}, {0x14, 4, 0x14, Kind::RoutineRel}}},
      {"percent ends a chain whose first link is 0", "*10 >0 *0 %10 20@", Both, true, "", {{0x10, 4, 0x20, Kind::Based}}},
      {"percent appends behind the last link", "*10 +14 >0 *0 %10 20@", Both, true, "",
       {{0x10, 4, 0x14, Kind::Based}, {0x14, 4, 0x20, Kind::Based}}},
      {"the first link is overwritten even when 0", "*10 >0 *0 -10 8@", Both, true, "", {{0x10, 4, 8, Kind::Based}}},
      {"marker prints in decimal", "#1F >1@", Both, true, "\nAt Marker 31\n", {{0, 4, 1, Kind::Plain}}},
      {"comment is skipped", "\"x >5\r\n>1@", Both, true, "", {{0, 4, 1, Kind::Plain}}},
      {"blank and line ends are skipped", " \r\n >1 \r\n@", Both, true, "", {{0, 4, 1, Kind::Plain}}},
      {"version 19 reads on", "^13 >1@", Both, true, "", {{0, 4, 1, Kind::Plain}}},
      {"version 14 ends the reading", "^14 >1@", Both, false, "Incompatible object code. Use Compiler Version 19\n",
       {{0, 4, 0, Kind::Plain}}},
      {"lower-case hex digit ends a number", "+1a", Both, false, "Skipping unexpected character: 61\n\n4",
       {{0, 4, 1, Kind::Based}}},
      {"tab is unexpected", ">1\t>2@", Both, false, "Skipping unexpected character: 9\n\n4", {{4, 4, 0, Kind::Plain}}},
      {"a number without digits is 0", "+ >1@", Both, true, "", {{0, 4, 0, Kind::Based}}},
      {"unknown name after bang advances", "!RTSyield\r>5@", Both, false,
       "Error: \"RTSyield\" not found in hash table!\n: Invalid RTS symbol\n", {{0, 4, 0, Kind::Plain}, {4, 4, 5, Kind::Plain}}},
      {"unknown name after slash does not advance", "/Nope\r>5@", Both, false,
       "Error: \"Nope\" not found in hash table!\n: Invalid RTS symbol\n", {{0, 4, 5, Kind::Plain}}},
      {"unknown name after ampersand patches nothing", "*10 >3 *0 &10 Nope\r@", Both, false,
       "Error: \"Nope\" not found in hash table!\n: Invalid RTS symbol\n", {{0x10, 4, 3, Kind::Plain}}},
      {"text ends before the final command", ">1", Both, false, "Unexpected end of file.\n", {{0, 4, 1, Kind::Plain}}},
      {"name runs into the end", ">1 !RTSYield", Both, false, "Unexpected end of file.\n", {{0, 4, 1, Kind::Plain}}},
      {"comma text runs into the end", ",AB", Both, false, "Unexpected end of file.\n", {}},
      {"store at the last word", "*FFFC >1@", Both, true, "", {{0xFFFC, 4, 1, Kind::Plain}}},
      {"store past the area", "*FFFC >1 >2@", Both, false, "Store outside the code area at offset 10000\n", {}},
      {"store straddling the end", "*FFFE >1@", Both, false, "Store outside the code area at offset fffe\n", {}},
      {"load offset far away", "*80000000 .1@", Both, false, "Store outside the code area at offset 80000000\n", {}},
      {"chain link straddling the end", "-FFFE 0@", Both, false, "Chain link outside the code area: {B+fffe}\n", {}},
      {"chain link taken from the file points outside", "*10 >10 *0 -10 0@", Both, false,
       "Chain link outside the code area: 10\n", {}},
      {"cyclic chain", "*10 +14 +10 *0 -10 10@", Both, false, "Chain does not end: {B+10}\n", {}},
      {"cyclic chain while extending", "*10 +10 *0 %10 20@", Both, false, "Chain does not end: {B+10}\n", {}},
      {"descriptor outside the area", "$FFF0@", Both, false,
       "Program table descriptor outside the code area: {B+fff0}\n", {}},
      {"comment ends at CR in 8-bit text", "\"x\r>1@", Ansi, true, "", {{0, 4, 1, Kind::Plain}}},
      {"comment ends at LF in UTF-16 text", "\"x\r>2\n>1@", Unicode, true, "", {{0, 4, 1, Kind::Plain}}},
  };
  return cases;
}

uint32_t Expected(const Word &w) {
  switch (w.kind) {
    case Kind::Plain: return w.value;
    case Kind::Based: return gCodeBase + w.value;
    case Kind::Routine: return Yield();
    // A displacement counts from the end of its 4-byte field, hence the 4. For the word at offset
    // 4 it is the routine's address less B+8.
    case Kind::RoutineRel: return Yield() - (gCodeBase + w.value) - 4;
  }
  return 0;
}

class ReaderCommands : public ::testing::TestWithParam<std::tuple<ReaderCase, Enc>> {};

TEST_P(ReaderCommands, ImageAndMessages) {
  const auto &[c, enc] = GetParam();
  if (!(c.enc & enc)) GTEST_SKIP();
  // Other tests switch tracing and echo on; either would add lines to the expected output.
  gLoaderTraceGiven = 0;
  gLoaderEchoGiven = 0;
  Outcome o = ReadText(enc == Unicode ? Utf16(c.text) : c.text);
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.linkResult, c.ok ? 1 : 0);
  // Expanded after ReadText, which allocates a new area and with it a new gCodeBase.
  EXPECT_EQ(o.output, WithBase(c.output));
  for (const Word &w : c.image) {
    uint32_t got = 0;
    // Copied bytewise, since an image offset need not be aligned. got starts as 0, so a 2-byte
    // word leaves the upper half clear.
    memcpy(&got, reinterpret_cast<const void *>(gCodeBase + w.offset), w.size);
    // Size 4 is handled apart because a shift by 32 is undefined; size 2 gives (1 << 16) - 1 =
    // 0xFFFF.
    uint32_t mask = w.size == 4 ? 0xFFFFFFFFu : (1u << (8 * w.size)) - 1;
    EXPECT_EQ(got, Expected(w) & mask) << "at offset " << std::hex << w.offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderCommands,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(Ansi, Unicode)),
                         [](const auto &info) {
                           std::string n = std::get<0>(info.param).name;
                           // GoogleTest refuses blanks in a parameter name, so "plus relocates"
                           // turns into plus_relocates_8bit and plus_relocates_utf16.
                           for (char &ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n + (std::get<1>(info.param) == Ansi ? "_8bit" : "_utf16");
                         });

TEST(ReaderTrace, PrintsOffsetsAboveTheMaskOnly) {
  // A trace line holds the load offset before the command runs. In the first text >2 is met at 4,
  // the star at 8, >0 at 10 and the @ at 14. With mask 4 the offset must be greater than 4, so 8
  // and c are left.
  struct Case { uint32_t mask; std::string text, out; } cases[] = {
      {0, ">1 >2 *10 >0 \\10 0@", "\n4\n8\n10\n14"},   // offset 0 prints nothing; backslash is never traced
      {4, ">1 >2 >3@", "\n8\nc"},
  };
  for (const auto &c : cases) {
    for (bool utf16 : {false, true}) {
      gLoaderTraceGiven = 1;
      gLoaderTraceMask = c.mask;
      Outcome o = ReadText(utf16 ? Utf16(c.text) : c.text);
      // Cleared before the check, so the flag does not reach the next run of another test.
      gLoaderTraceGiven = 0;
      EXPECT_EQ(o.output, c.out) << c.text;
    }
  }
}

TEST(ReaderTrace, UnexpectedCharacterAfterItsTraceLine) {
  gLoaderTraceGiven = 1;
  gLoaderTraceMask = 0;
  Outcome o = ReadText(">1 x");
  gLoaderTraceGiven = 0;
  // A trace line starts with a line feed and has none at its end, so the message runs on directly
  // behind the 4. After the message the offset is printed once more.
  EXPECT_EQ(o.output, "\n4Skipping unexpected character: 78\n\n4");
}

TEST(ReaderTrace, EndOfTextAfterItsTraceLine) {
  gLoaderTraceGiven = 1;
  gLoaderTraceMask = 0;
  // The first text ends where a command could start, so offset 8 is still traced before the
  // message. The second ends inside a name, after the line for the ! command, and gets no further
  // line.
  Outcome a = ReadText(">1 >2");
  Outcome b = ReadText(">1 !RTSYie");
  gLoaderTraceGiven = 0;
  EXPECT_EQ(a.output, "\n4\n8Unexpected end of file.\n");
  EXPECT_EQ(b.output, "\n4Unexpected end of file.\n");
}

TEST(ReaderEcho, EchoesCommentsFromTheStartOffsetIn8BitTextOnly) {
  gLoaderEchoGiven = 1;
  // The first comment is met at offset 0, below the start, and is not echoed. After >1 the offset
  // is 4, which equals the start and is enough for the second.
  gLoaderEchoStart = 4;
  Outcome a = ReadText("\"one\r>1 \"two\r@");
  // A comment in UTF-16 text runs to the LF, so these lines end with CR LF; with CR alone the >1
  // would be part of the comment.
  Outcome u = ReadText(Utf16("\"one\r\n>1 \"two\r\n@"));
  gLoaderEchoGiven = 0;
  EXPECT_EQ(a.output, "\ntwo");
  EXPECT_EQ(u.output, "");
}

TEST(ReaderNames, NameLongerThanTheBufferIsRefused) {
  // 256 characters are the longest name that is looked up, and fail here just because no routine
  // has that name. One more is refused before any lookup, and the message shows the first 256.
  std::string fits(256, 'A'), longer(257, 'A');
  Outcome a = ReadText("!" + fits + "\r@");
  EXPECT_EQ(a.output, "Error: \"" + fits + "\" not found in hash table!\n: Invalid RTS symbol\n");
  Outcome b = ReadText("!" + longer + "\r@");
  EXPECT_EQ(b.output, "Symbol name too long: " + fits + "\n");
  EXPECT_EQ(b.linkResult, 0);
}

TEST(ReaderNames, UTF16NamesAreComparedUnitForUnit) {
  // RTSYield with its first unit widened beyond 8 bits must not match.
  std::string t = Utf16("!RTSYield\r@");
  t[3] = 0x01;
  Outcome o = ReadText(t);
  EXPECT_EQ(o.linkResult, 0);
}

TEST(PreScan, CodeSizeFromTheLastAtOfTheWindow) {
  // A size of 0 is no sign of failure: a bare @ is accepted and also gives 0. The two are told
  // apart by gLinkResult and by whether a message was printed.
  struct Case { std::string text; uint32_t size; bool ok; } cases[] = {
      {">1@10\r\n", 0x10, true},
      {"@5 @20\r\n", 0x20, true},
      {"@5\r\n        ", 0, false},   // the @ is the 12th character from the end
      {"@5\r\n       ", 5, true},     // the @ is the 11th: the first of the window
      {"@", 0, true},
  };
  for (const auto &c : cases) {
    for (bool utf16 : {false, true}) {
      std::string t = utf16 ? Utf16(c.text) : c.text;
      // The scan reports failure by clearing this, so it has to be set again for each text.
      gLinkResult = 1;
      const auto *p = reinterpret_cast<const uint8_t *>(t.data());
      uint32_t n = static_cast<uint32_t>(t.size());
      testing::internal::CaptureStdout();
      uint32_t size = utf16 ? FindCodeSizeUnicode(p, n) : FindCodeSizeAnsi(p, n);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(size, c.size) << c.text;
      EXPECT_EQ(gLinkResult, c.ok ? 1 : 0) << c.text;
      // Both directions are checked: a success prints nothing, and a failure must print something.
      EXPECT_EQ(out.empty(), c.ok) << c.text;
    }
  }
}

TEST(PreScan, UTF16OddByteIsIgnored) {
  std::string t = Utf16(">1@8");
  // The text is now 11 bytes: the mark, four units and half a unit. The stray byte looks like an @
  // but must not hide the real one, whose operand is 8.
  t += '@';
  gLinkResult = 1;
  EXPECT_EQ(FindCodeSizeUnicode(reinterpret_cast<const uint8_t *>(t.data()), static_cast<uint32_t>(t.size())), 8u);
}

}  // namespace
