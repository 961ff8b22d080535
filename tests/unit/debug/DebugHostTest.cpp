// The debugger host's reading of a debuggee command line: which threads it will have, and the
// program named in quotes for process creation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "debug/RTSDiagnostics.h"

namespace {

TEST(DebuggeeOptions, WorkerCountAndClockTickFromTheCommandLine) {
  struct Case {
    const wchar_t *line;
    uint32_t workers;
    int32_t clockTick;
  } cases[] = {
      {L"run prog.m0b", 6, 1},
      {L"run -p4 prog.m0b", 4, 1},
      {L"run -P16 prog.m0b", 16, 1},
      {L"run -p20 prog.m0b", 6, 1},          // beyond 16: the host's own count
      {L"run -p0 prog.m0b", 6, 1},
      {L"run -px prog.m0b", 6, 1},
      {L"run -p4 -p20 prog.m0b", 6, 1},      // the last one counts
      {L"run\t-P3 prog.m0b", 3, 1},
      {L"run -t0 prog.m0b", 6, 0},
      {L"run -T0 -p4 prog.m0b", 6, 0},       // the scan ends at -t
      {L"run -t10 prog.m0b", 6, 1},
      {L"run -tZ prog.m0b", 6, 0},           // no clock-tick thread at all
      {L"run -t20z prog.m0b", 6, 0},
      {L"run -tI prog.m0b", 6, 1},
      {L"run -t-5 prog.m0b", 6, 1},          // no number: a clock tick
      {L"run -t4294967295 prog.m0b", 6, 1},  // negative as a signed word: 10
      {L"run x-p4 prog.m0b", 6, 1},          // a '-' after a letter starts no option
      {L"-p4 prog.m0b", 6, 1},               // nor one at the very start
      {L"", 6, 1},
  };
  for (const Case &c : cases) {
    uint32_t workers = 0;
    int32_t clockTick = -1;
    RTSC_ScanDebuggeeOptions(c.line, 6, &workers, &clockTick);
    EXPECT_EQ(workers, c.workers) << testing::PrintToString(std::wstring(c.line));
    EXPECT_EQ(clockTick, c.clockTick) << testing::PrintToString(std::wstring(c.line));
  }
}

TEST(DebuggeeCommandLine, TheProgramIsQuoted) {
  struct Case {
    const wchar_t *line;
    const wchar_t *quoted;
  } cases[] = {
      {L"run -P2 prog.m0b", L"\"run\" -P2 prog.m0b"},
      // A path with blanks must come quoted: only its first word is taken for the program.
      {L"C:\\Program Files\\run.exe x", L"\"C:\\Program\" Files\\run.exe x"},
      {L"\"C:\\Program Files\\run.exe\" x", L"\"C:\\Program Files\\run.exe\" x"},
      {L"  run\tx", L"\"run\"\tx"},
      {L"run", L"\"run\""},
  };
  for (const Case &c : cases) {
    wchar_t out[100];
    const size_t n = RTSC_QuoteProgramName(c.line, out, 100);
    EXPECT_EQ(std::wstring(out, n), std::wstring(c.quoted)) << testing::PrintToString(std::wstring(c.line));
  }
  // Room for the two quotes and the terminator, or nothing.
  wchar_t small[8];
  EXPECT_EQ(RTSC_QuoteProgramName(L"run x", small, 7), 0u);
  EXPECT_EQ(RTSC_QuoteProgramName(L"run x", small, 8), 7u);
}

}  // namespace
