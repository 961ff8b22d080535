// Start-up arithmetic, the option parser, the TLS reservation, the layout comparison and the
// file-name index.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <vector>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSStartup.h"
#include "SharedLayout.h"
#include "RTSWorkers.h"

namespace {

// Walks n over the whole range 1 to MAX_WORKERS, so each step in the two formulas is crossed, and
// compares both functions with expectations worked out independently here.
TEST(SchedulerParameters, VictimMaskAndQueueThresholdForEveryWorkerCount) {
  for (uint32_t n = 1; n <= MAX_WORKERS; n++) {
    // The expected mask is the smallest 2^k - 1 that covers the worker numbers 0 to n - 1: five
    // workers need 7, and seventeen need 31.
    uint32_t mask = n <= 1 ? 0 : n <= 2 ? 1 : n <= 4 ? 3 : n <= 8 ? 7 : n <= 16 ? 15 : 31;
    // One worker has no ready queue of its own to fill, hence 0. Two to four workers get 2n (4, 6,
    // 8), and from five on the length is n, so it drops from 8 to 5 between four and five workers.
    int32_t length = n == 1 ? 0 : n <= 4 ? static_cast<int32_t>(2 * n) : static_cast<int32_t>(n);
    EXPECT_EQ(RTSC_VictimMaskFor(n), mask) << n << " workers";
    EXPECT_EQ(RTSC_ReadyQueueLengthFor(n), length) << n << " workers";
    // Every other worker is reachable through the mask, and the mask is 2^k - 1.
    EXPECT_GE(mask + 1, n - 1 + (n > 1 ? 1 : 0));
    // A value of the form 2^k - 1 shares no bit with its successor: 7 & 8 is 0, while 5 & 6 would
    // leave 4.
    EXPECT_EQ(mask & (mask + 1), 0u);
  }
}

TEST(SchedulerParameters, WorkerCountStaysWithinThePerWorkerArrays) {
  // The result is held between 1 and 32: a processor count of 0 still gives one worker, and 33 or
  // 64 processors give 32.
  struct { uint32_t processors, workers; } cases[] = {{0, 1}, {1, 1}, {8, 8}, {32, 32}, {33, 32}, {64, 32}};
  for (auto c : cases) EXPECT_EQ(RTSC_WorkerCountFor(c.processors), c.workers) << c.processors;
}

TEST(SchedulerParameters, SleepLimitRoundsAllOnesUp) {
  // Only a value whose bits below the top one are all ones is raised by one, such as 1023 to 1024
  // or 3 to 4; 0 counts as such a value and becomes 1. 1022 and 1000 stay as given. 0xFFFFFFFF
  // also stays, because adding one would wrap to 0.
  struct { uint32_t given, stored; } cases[] = {
      {1023, 1024}, {1000, 1000}, {0, 1}, {1, 2}, {2, 2}, {3, 4}, {1024, 1024},
      {0x7FFFFFFF, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1022, 1022}};
  for (auto c : cases) EXPECT_EQ(RTSC_RoundSleepLimit(c.given), c.stored) << c.given;
}

TEST(Clock, ScaleFactors) {
  // Both scales are fixed-point factors with 32 fraction bits, cut off rather than rounded: 2^32 /
  // 3001 is 1431178.7 and is stored as 1431178. A quotient that does not fit in 32 bits is stored
  // as 0xFFFFFFFF.
  struct { double mhz; uint32_t micro, nano; } cases[] = {
      {1000, 4294967u, 0xFFFFFFFFu},        // 2^32 / 1000; not above 1000 MHz: no nanosecond scale
      {3001, 1431178u, 1431178705u},         // 2^32 / 3001, 2^32 * 1000 / 3001
      {1, 0xFFFFFFFFu, 0xFFFFFFFFu},         // a registry value of 0 read as 1 MHz: 2^32 does not fit
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu},         // never a division by zero
      {4294967296.0, 1u, 1000u}};
  for (auto c : cases) {
    uint32_t micro = 0, nano = 0;
    RTSC_ClockScales(c.mhz, &micro, &nano);
    EXPECT_EQ(micro, c.micro) << c.mhz;
    EXPECT_EQ(nano, c.nano) << c.mhz;
  }
}

TEST(Clock, SpinScalesFromTheFastestLoop) {
  // The expected numbers follow from a measured loop of 1000 iterations and a spin limit worth 5
  // ms. In the first row 2000 ticks at 1000 MHz take 2000 ns, so one iteration takes 2 ns and
  // 5000000 / 2 gives 2500000. In the last row 0.001 ns would give 5000000000, which is cut to
  // 0x7FFFFFFF.
  struct { double mhz; uint32_t ticks; double ns; uint32_t limit; } cases[] = {
      {1000, 2000, 2.0, 2500000u},          // 2 ticks an iteration at 1 GHz: 2 ns
      {2000, 1000, 0.5, 10000000u},         // one tick an iteration at 2 GHz
      {3000, 500, 1.0 / 6, 30000000u},      // a fast core: less than a tick an iteration
      {1000, 0, 0.001, 0x7FFFFFFFu},        // no measurable time: one tick, limit saturates
  };
  for (auto c : cases) {
    double ns = 0;
    uint32_t limit = 0;
    RTSC_SpinScales(c.mhz, c.ticks, &ns, &limit);
    // A tolerance is needed because values such as 1/6 ns have no exact binary form; the limit is
    // an integer and is compared exactly.
    EXPECT_NEAR(ns, c.ns, 1e-9) << c.mhz << " MHz, " << c.ticks << " ticks";
    EXPECT_EQ(limit, c.limit) << c.mhz << " MHz, " << c.ticks << " ticks";
  }
}

TEST(Clock, CalibrationMeasuresTheLoop) {
  uint32_t savedMHz = gClockMHz;
  // With the clock rate fixed at 1000 MHz the microsecond scale is known in advance. The spin
  // figures come from timing a real loop, so the test can only ask that they are positive.
  gClockMHz = 1000;
  CalibrateClockTicks();
  EXPECT_EQ(gTicksToMicroseconds, 4294967u);
  EXPECT_GT(gSpinLimit, 0u);
  EXPECT_GT(gSpinIterationNanoseconds, 0.0);
  gClockMHz = savedMHz;
}

TEST(ThreadLocalSlots, ReservedBeforeMainAndFreedBelowTheFirst) {
  // The marks were set before any test ran; the test reads them and reserves nothing itself.
  for (int i = TLS_INDEX_FIRST; i <= TLS_INDEX_LAST; i++) EXPECT_TRUE(gReservedTlsIndex[i]) << i;
  uint32_t first = RTSC_FirstReservedTlsIndex();
  // The reservation had to take lower indexes on its way up to the fixed range, so the first one
  // it got lies below TLS_INDEX_FIRST.
  EXPECT_LT(first, static_cast<uint32_t>(TLS_INDEX_FIRST));
  // The indexes below the first fixed slot went back to the system.
  DWORD index = TlsAlloc();
  // The failure value is the largest DWORD, so it is ruled out before the index is compared or
  // handed to TlsFree.
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  EXPECT_LT(index, static_cast<DWORD>(TLS_INDEX_FIRST));
  TlsFree(index);
  // A fixed slot is usable by number.
  ASSERT_TRUE(TlsSetValue(TLS_INDEX_LOCAL_READYQ, reinterpret_cast<void *>(0x5a5a)));
  EXPECT_EQ(TlsGetValue(TLS_INDEX_LOCAL_READYQ), reinterpret_cast<void *>(0x5a5a));
}

TEST(ThreadLocalSlots, StatusNamesTheFirstMissingSlot) {
  // Indexes 30 to 57 share status 1030, with a message of its own for 30; from 58 on the status is
  // 1000 plus the index. The row with -1 leaves every slot marked and expects status 0.
  struct { int missing; uint32_t status; const char *message; } cases[] = {
      {-1, 0, nullptr},
      {30, 1030, "First TLS index not available"},
      {31, 1030, "AR queue TLS index not available"},
      {57, 1030, "AR queue TLS index not available"},
      {58, 1058, "TLS_INDEX_EXCEPTION_BUFFER TLS index not available"},
      {59, 1059, "TLS_INDEX_THREADID TLS index not available"},
      {60, 1060, "TLS_INDEX_THREADID_SCALED TLS index not available"},
      {61, 1061, "TLS_INDEX_TOS TLS index not available"},
      {62, 1062, "TLS_INDEX_GCB TLS index not available"},
      {63, 1063, "TLS_INDEX_LOCAL_READYQ TLS index not available"}};
  for (auto c : cases) {
    uint8_t marks[64] = {};
    for (int i = TLS_INDEX_FIRST; i <= TLS_INDEX_LAST; i++) marks[i] = 1;
    if (c.missing >= 0) marks[c.missing] = 0;
    // The preset text shows that success stores a null message itself and does not merely leave
    // the caller's variable alone.
    const char *message = "unset";
    EXPECT_EQ(RTSC_TlsIndexStatus(marks, &message), c.status) << c.missing;
    if (c.message)
      EXPECT_STREQ(message, c.message) << c.missing;
    else
      EXPECT_EQ(message, nullptr);
  }
  // With every slot missing, the lowest index decides the status and the message.
  uint8_t none[64] = {};
  const char *message;
  EXPECT_EQ(RTSC_TlsIndexStatus(none, &message), 1030u);
  EXPECT_STREQ(message, "First TLS index not available");
}

TEST(SharedLayout, AssemblyTableAgreesAndEachDifferenceIsFound) {
  // -1 means that the two layouts agree; any other result is the index of the first word that
  // differs.
  EXPECT_EQ(RTSC_FirstLayoutDifference(SharedLayoutTable), -1);
  const uint32_t expected[SHARED_LAYOUT_COMPARED + 2] = {1,    0,    0x1e, 3,    0x1e, 0,    0xFFFFFFFFu,
                                                         0x100, 2,   0x80, 0x9c, 0xbc, 0x20, 0x58,
                                                         0x10, 0x14, 0x14, 0x0c, 0x38, 0x24, 0x18};
  // The table has two words after the compared ones. They are checked here, but the copies below
  // leave them out, so the comparison must stay within SHARED_LAYOUT_COMPARED words.
  for (int i = 0; i < SHARED_LAYOUT_COMPARED + 2; i++) EXPECT_EQ(SharedLayoutTable[i], expected[i]) << i;
  for (int k : {0, 6, 7, 11, 18}) {
    uint32_t copy[SHARED_LAYOUT_COMPARED];
    memcpy(copy, SharedLayoutTable, sizeof copy);
    // Flipping a bit is sure to change the word, whatever its value in the table.
    copy[k] ^= 0x100;
    EXPECT_EQ(RTSC_FirstLayoutDifference(copy), k);
    // This flips a different bit from the one above, so the last word still differs even when k is
    // its index.
    copy[SHARED_LAYOUT_COMPARED - 1] ^= 1;   // a later difference does not hide the first
    EXPECT_EQ(RTSC_FirstLayoutDifference(copy), k);
  }
}

// ---- Crash report.

TEST(CrashReport, StackWordsAreCopiedUpToThe64KBoundary) {
  // A stack pointer a few words below a 64 KB boundary of this thread's stack.
  volatile uint32_t here = 0;
  // The address of a live local lies within this thread's stack, which makes it a valid stack
  // pointer for the copy.
  uint32_t at = reinterpret_cast<uint32_t>(&here);
  // Rounds up to the next boundary strictly above the address: 0x12FF7C gives 0x130000, and an
  // address already on a boundary gives the following one.
  uint32_t boundary = (at + 0x10000) & ~0xFFFFu;
  uint32_t stackBase;
  // On 32-bit Windows fs:4 holds the upper end of the current thread's stack.
  asm volatile("movl %%fs:4, %0" : "=r"(stackBase));
  CONTEXT context{};
  EXCEPTION_RECORD record{};
  EXCEPTION_POINTERS pointers{&record, &context};
  // The copy works in 32-bit words, so the stack pointer is aligned down to four bytes.
  context.Esp = at & ~3u;
  ASSERT_EQ(SaveExceptionContext(&pointers), EXCEPTION_EXECUTE_HANDLER);
  uint32_t words = (boundary - context.Esp) / 4;
  uint32_t limit = (stackBase - context.Esp) / 4;
  // The copy ends at whichever comes first: the 64 KB boundary, the end of the stack or the
  // capacity of gCrashStack. From 0x12FF7C to 0x130000 there are 0x84 bytes, hence 33 words if
  // neither other limit is lower.
  uint32_t expected = words < limit ? words : limit;
  if (expected > static_cast<uint32_t>(kCrashStackWords)) expected = kCrashStackWords;
  EXPECT_EQ(gCrashStackCount, expected);
  EXPECT_EQ(gCrashStack[0], *reinterpret_cast<const uint32_t *>(context.Esp));
  EXPECT_EQ(gCrashContext.Esp, context.Esp);
  // A stack pointer outside this thread's stack is not read.
  context.Esp = 0x1000;
  // The first call left a count above zero, so the 0 expected next also shows that an unusable
  // stack pointer clears the earlier result.
  SaveExceptionContext(&pointers);
  EXPECT_EQ(gCrashStackCount, 0u);
}

TEST(EnterPrompt, EndOfInputEndsTheWait) {
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"inp", 0, path);
  // An empty file stands for end of input and gives 0. A line gives 1 whether or not something was
  // typed before Enter.
  struct { const char *input; int result; } cases[] = {{"", 0}, {"\n", 1}, {"x\n", 1}};
  for (auto c : cases) {
    FILE *f = _wfopen(path, L"wb");
    fputs(c.input, f);
    fclose(f);
    // Standard input is redirected to the file just written, so the prompt reads the case's text
    // instead of waiting for a key.
    ASSERT_NE(_wfreopen(path, L"r", stdin), nullptr);
    EXPECT_EQ(RTSC_ReadEnterLine("ooops"), c.result) << testing::PrintToString(std::string(c.input));
  }
  // Windows refuses to delete a file that the C library still holds open, so the stream is closed
  // first.
  fclose(stdin);
  DeleteFileW(path);
}

// ---- Options.

void ResetOptions() {
  // Every parser test starts from these values. They are chosen so that a change shows: the worker
  // count 4, the queue length -1 and the backtrace count 100 differ from what the option cases
  // store.
  gWorkerCount = 4;
  gPinWorkers = 0;
  gReadyQueueLength = -1;
  gSleepLimit = 1000;
  gReadyQueueWaitTime = 0;
  gTimeSliceInterval = 10;
  gTimeSlicing = gTimeSliceTrace = gTimeSliceSetContextOnly = gTimeSliceNoSwitch = gTimeSlicePrintPC = 0;
  // These three start at 1 because some time-slice options clear them; starting at 0 would hide
  // that.
  gClockTickHold = gThreadStorageTrimming = gTimeSliceSaveFPU = 1;
  gClockTickStop = 0;
  gDebugMode = gBreakBeforeMain = gVerbose = gPrintFinalStatus = 0;
  gMemoryTracking = gSemaphoreTracking = gLargePages = 0;
  gLoaderTraceMask = gLoaderEchoStart = 0;
  gLoaderTraceGiven = gLoaderEchoGiven = 0;
  BacktraceCount = 100;
  gPauseBeforeMain = gPromptBeforeMain = gPromptBeforeExit = gPeriodicPoolDump = 0;
  gSkipCanaryChecks = 1;
  gStopOnHandedException = 0;
  gConsoleLockingPutChar = gConsoleInputTrace = 0;
  gObjectFileName[0] = 0;
  // Each parse has to replace this text, even with an empty string when nothing follows the file
  // name.
  gProgramArguments = L"unset";
}

// The line starts with the program's own name, quoted or not, which the parser skips. The other
// two fields are the file name and the argument string expected from the rest.
struct ParseCase {
  const wchar_t *line;
  const wchar_t *name;
  const wchar_t *arguments;
};

TEST(Options, FileNameEndsTheOptionsAndTheRestIsTheArgumentString) {
  // The first word that is not an option is the file name, and an empty pair of quotes counts as
  // one. Blanks right after the name are dropped, but those inside and at the end of the arguments
  // stay, as in "a  b ". Anything after the name is an argument, even -P2.
  const ParseCase cases[] = {
      {L"run x.m0b", L"x.m0b", L""},
      {L"run x.m0b one two", L"x.m0b", L"one two"},
      {L"\"C:\\my dir\\run.exe\" -V prog  a  b ", L"prog", L"a  b "},
      {L"run \"my prog.m0b\" one two", L"my prog.m0b", L"one two"},
      {L"run \"\" rest", L"", L"rest"},
      {L"run   -E   +V  prog -P2", L"prog", L"-P2"},
      {L"run -Bprog arg", L"prog", L"arg"},          // a letter right after -B starts the name
      {L"run -P3junk prog", L"prog", L""},            // -P ends at the next blank
      {L"run\tprog\targ", L"prog", L"arg"},
  };
  for (const ParseCase &c : cases) {
    ResetOptions();
    ParseCommandLine(c.line);
    EXPECT_STREQ(gObjectFileName, c.name) << c.line;
    EXPECT_STREQ(gProgramArguments, c.arguments) << c.line;
  }
}

TEST(Options, NameOfTheLongestLengthFits) {
  // This many characters plus the terminating zero fill gObjectFileName exactly. The text after it
  // shows that the parser still finds the arguments behind a name of full length.
  std::wstring line = L"run " + std::wstring(kObjectFileNameUnits - 1, L'n') + L" tail";
  ResetOptions();
  ParseCommandLine(line.c_str());
  EXPECT_EQ(wcslen(gObjectFileName), static_cast<size_t>(kObjectFileNameUnits - 1));
  EXPECT_STREQ(gProgramArguments, L"tail");
}

TEST(Options, ValuesAndSwitches) {
  // -P pins the workers and -p does not; counts outside 1 to 32 keep the old value. -QS passes
  // through the sleep-limit rounding, so 1023 is stored as 1024. -QL stores 0 when its number is
  // missing or too large for a signed 32-bit value, whereas an oversized -Y leaves the count alone
  // and a bare -Y stores -1.
  struct { const wchar_t *line; void (*check)(); } cases[] = {
      {L"run -P3 x", [] { EXPECT_EQ(gWorkerCount, 3u); EXPECT_EQ(gPinWorkers, 1); }},
      {L"run -p32 x", [] { EXPECT_EQ(gWorkerCount, 32u); EXPECT_EQ(gPinWorkers, 0); }},
      {L"run -P0 x", [] { EXPECT_EQ(gWorkerCount, 4u); }},
      {L"run -P33 x", [] { EXPECT_EQ(gWorkerCount, 4u); }},
      {L"run -QS1023 x", [] { EXPECT_EQ(gSleepLimit, 1024u); }},
      {L"run -qs0 x", [] { EXPECT_EQ(gSleepLimit, 1u); }},
      {L"run -QS1000 x", [] { EXPECT_EQ(gSleepLimit, 1000u); }},
      {L"run -QL7 -QW9 x", [] { EXPECT_EQ(gReadyQueueLength, 7); EXPECT_EQ(gReadyQueueWaitTime, 9u); }},
      {L"run -QL x", [] { EXPECT_EQ(gReadyQueueLength, 0); }},
      {L"run -QL3000000000 x", [] { EXPECT_EQ(gReadyQueueLength, 0); }},
      {L"run -Qz x", [] { EXPECT_EQ(gReadyQueueLength, -1); }},
      {L"run -Y x", [] { EXPECT_EQ(BacktraceCount, -1); }},
      {L"run -y12 x", [] { EXPECT_EQ(BacktraceCount, 12); }},
      {L"run -Y3000000000 x", [] { EXPECT_EQ(BacktraceCount, 100); }},
      {L"run -Kff -L1aB x", [] {
         // Both values are read as hexadecimal with digits in either case, and a separate flag
         // records that the option was given.
         EXPECT_EQ(gLoaderEchoStart, 0xffu); EXPECT_EQ(gLoaderEchoGiven, 1);
         EXPECT_EQ(gLoaderTraceMask, 0x1abu); EXPECT_EQ(gLoaderTraceGiven, 1); }},
      {L"run -d -E -V -Dm -Ds -FP x", [] {
         // -d turns on debug mode without the break before main; -b, in the next case, turns on
         // both.
         EXPECT_EQ(gDebugMode, 1); EXPECT_EQ(gBreakBeforeMain, 0); EXPECT_EQ(gPrintFinalStatus, 1);
         EXPECT_EQ(gVerbose, 1); EXPECT_EQ(gMemoryTracking, 1); EXPECT_EQ(gSemaphoreTracking, 1);
         EXPECT_EQ(gLargePages, 1); }},
      {L"run -b x", [] { EXPECT_EQ(gBreakBeforeMain, 1); EXPECT_EQ(gDebugMode, 1); }},
      {L"run -!2 -!3 -!4 -!5 -!7 -!8 -!10 x", [] {
         // -!7 is the one in this group that clears its flag, which ResetOptions had set to 1. In
         // the cases that follow, -!6 toggles, so giving it twice restores 0.
         EXPECT_EQ(gPauseBeforeMain, 1); EXPECT_EQ(gPromptBeforeMain, 1); EXPECT_EQ(gPromptBeforeExit, 1);
         EXPECT_EQ(gPeriodicPoolDump, 1); EXPECT_EQ(gSkipCanaryChecks, 0); EXPECT_EQ(gStopOnHandedException, 1);
         EXPECT_EQ(gConsoleInputTrace, 1); }},
      {L"run -!6 x", [] { EXPECT_EQ(gConsoleLockingPutChar, 1); }},
      {L"run -!6 -!6 x", [] { EXPECT_EQ(gConsoleLockingPutChar, 0); }},
      {L"run -!11 -! x", [] { EXPECT_EQ(gPromptBeforeExit, 0); }},
  };
  for (auto &c : cases) {
    ResetOptions();
    ParseCommandLine(c.line);
    EXPECT_STREQ(gObjectFileName, L"x") << c.line;
    // The check functions do not know which command line they belong to, so the trace adds it to
    // every failure they report.
    SCOPED_TRACE(testing::Message() << "line: " << testing::PrintToString(std::wstring(c.line)));
    c.check();
  }
}

TEST(Options, TimeSliceIntervalAndModes) {
  struct {
    const wchar_t *line;
    uint32_t interval;
    // Hold, trimming and saveFPU are 1 after the reset, so a 0 in those columns is the work of the
    // option: -tZ clears all three and also sets stop, and -tR clears only saveFPU. Slicing starts
    // at 0; a plain interval, R, D and ! turn it on.
    int32_t slicing, hold, trimming, saveFPU, stop, contextOnly, noSwitch, trace, printPC;
    const wchar_t *name;
  } cases[] = {
      // line                 ms  sl ho tr fpu st co ns tc pc
      {L"run -t5 x",          5,  1, 1, 1, 1, 0, 0, 0, 0, 0, L"x"},
      {L"run -T0 x",          0,  1, 1, 1, 1, 0, 0, 0, 0, 0, L"x"},
      {L"run -tZ x",          10, 0, 0, 0, 0, 1, 0, 0, 0, 0, L"x"},
      {L"run -tF x",          10, 0, 1, 1, 1, 0, 0, 0, 0, 0, L"x"},
      {L"run -t20G x",        20, 0, 1, 1, 1, 0, 0, 0, 0, 0, L"x"},
      {L"run -tJ x",          10, 0, 1, 1, 1, 0, 1, 0, 0, 0, L"x"},
      {L"run -tR x",          10, 1, 1, 1, 0, 0, 0, 0, 0, 0, L"x"},
      {L"run -tP x",          10, 0, 1, 1, 1, 0, 0, 0, 0, 1, L"x"},
      {L"run -tD x",          10, 1, 1, 1, 1, 0, 0, 1, 0, 0, L"x"},
      {L"run -t! x",          10, 1, 1, 1, 1, 0, 0, 0, 1, 0, L"x"},
      {L"run -tX x",          10, 0, 1, 1, 1, 0, 0, 0, 0, 0, L"x"},
      {L"run -tIprog",        10, 0, 1, 1, 1, 0, 0, 0, 0, 0, L"prog"},   // the name right after the mode
  };
  for (auto &c : cases) {
    ResetOptions();
    ParseCommandLine(c.line);
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    EXPECT_EQ(gTimeSliceInterval, c.interval);
    EXPECT_EQ(gTimeSlicing, c.slicing);
    EXPECT_EQ(gClockTickHold, c.hold);
    EXPECT_EQ(gThreadStorageTrimming, c.trimming);
    EXPECT_EQ(gTimeSliceSaveFPU, c.saveFPU);
    EXPECT_EQ(gClockTickStop, c.stop);
    EXPECT_EQ(gTimeSliceSetContextOnly, c.contextOnly);
    EXPECT_EQ(gTimeSliceNoSwitch, c.noSwitch);
    EXPECT_EQ(gTimeSliceTrace, c.trace);
    EXPECT_EQ(gTimeSlicePrintPC, c.printPC);
    EXPECT_STREQ(gObjectFileName, c.name);
  }
}

TEST(Options, ScannersStopAtTheFirstOtherCharacter) {
  // The scanners skip no leading blanks and return the number of digits consumed. With no digit at
  // all the value is left as it was. A decimal number that is too large is stored as 0xFFFFFFFF,
  // yet all of its 11 digits are consumed.
  struct { const wchar_t *text; bool hex; int digits; uint32_t value; wchar_t next; } cases[] = {
      {L"123x", false, 3, 123, L'x'},
      {L"", false, 0, 77, 0},
      {L" 5", false, 0, 77, L' '},
      {L"99999999999 ", false, 11, 0xFFFFFFFFu, L' '},
      {L"fF09g", true, 4, 0xff09, L'g'},
      {L"z", true, 0, 77, L'z'},
  };
  for (auto c : cases) {
    const wchar_t *p = c.text;
    // A starting value that no case produces by scanning shows whether the scanner wrote to it.
    uint32_t value = 77;
    int digits = c.hex ? ScanHexOption(&p, &value) : ScanDecimalOption(&p, &value);
    EXPECT_EQ(digits, c.digits) << testing::PrintToString(std::wstring(c.text));
    EXPECT_EQ(value, c.value);
    // The pointer must rest on the first character that was not consumed, since parsing continues
    // from there.
    EXPECT_EQ(*p, c.next);
  }
}

// ---- File-name index.

struct Image {
  std::vector<uint8_t> bytes;
  // Appending can move the vector's storage, so the address may be taken only after the last byte
  // has been added.
  uint32_t base() const { return reinterpret_cast<uint32_t>(bytes.data()); }
  // The low byte goes first, the order in which x86 reads a 16-bit value from memory.
  void u16(uint16_t v) { bytes.push_back(v & 0xFF); bytes.push_back(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
  void name(const char *s) {
    // A record is a 16-bit length followed by that many 16-bit characters without a terminator, so
    // "a.mir" takes 12 bytes.
    u16(static_cast<uint16_t>(strlen(s)));
    for (; *s; s++) u16(static_cast<uint8_t>(*s));
  }
};

TEST(FileNameIndex, RecordsAreCountedAndIndexed) {
  Image image;
  image.u32(0x100); image.u32(1);          // two line entries
  image.u32(0x108); image.u32(0x10002);
  // The line table ends where the names begin: 16 bytes at 8 per entry give the count of 2
  // expected below.
  size_t names = image.bytes.size();
  image.name("a.mir");
  image.name("");
  image.name("dir\\b.mir");
  // The end mark stands where the next record's length would be.
  image.u16(0xFFFF);
  image.u32(0);                           // code that follows
  uint32_t base = image.base();
  ASSERT_EQ(RTSC_BuildSourceFileIndex(base, base + names, base, base + image.bytes.size()), 1);
  EXPECT_EQ(gSourceFileCount, 3u);
  EXPECT_EQ(gLineTableCount, 2u);
  ASSERT_NE(gSourceFileNames, nullptr);
  // An index entry points at the record's length, so element 0 is the length and the characters
  // start at element 1.
  EXPECT_EQ(gSourceFileNames[0][0], 5);
  EXPECT_EQ(gSourceFileNames[0][1], 'a');
  EXPECT_EQ(gSourceFileNames[1][0], 0);
  EXPECT_EQ(gSourceFileNames[2][0], 9);
  EXPECT_EQ(gSourceFileNames[2][1], 'd');
}

TEST(FileNameIndex, DamagedTablesAreRejected) {
  Image image;
  image.u32(0x100); image.u32(1);
  size_t names = image.bytes.size();
  image.name("abc");
  size_t afterFirst = image.bytes.size();
  image.u16(0xFFFF);
  uint32_t b = image.base();
  uint32_t end = b + image.bytes.size();
  uint32_t n = b + names;
  // The names start at offset 8, the record "abc" takes 8 bytes and the end mark sits at 16, so a
  // whole image is 18 bytes long. Each row breaks one rule: an end at 16, 14 or 17 cuts off the
  // mark, the record or half the mark, and the others put an address out of order, out of range or
  // 4 bytes off an entry.
  struct { uint32_t line, names, start, end; const char *why; } cases[] = {
      {b, n, b, b + afterFirst, "no end mark before the end of the code area"},
      {b, n, b, b + afterFirst - 2, "a record running past the end"},
      {b, n, b, b + afterFirst + 1, "half an end mark"},
      {n, b, b, end, "line table after the file names"},
      {b + 4, n, b, end, "line table not a whole number of entries"},
      {b, n, b + 8, end, "line table before the code area"},
      {b, end + 16, b, end, "file names beyond the code area"},
  };
  for (auto c : cases) EXPECT_EQ(RTSC_BuildSourceFileIndex(c.line, c.names, c.start, c.end), 0) << c.why;
  // An empty table has no records.
  Image empty;
  // The end mark alone is a valid table. All three start addresses coincide, so there are no line
  // entries either, and the result is success with both counts at 0.
  empty.u16(0xFFFF);
  uint32_t e = empty.base();
  ASSERT_EQ(RTSC_BuildSourceFileIndex(e, e, e, e + 2), 1);
  EXPECT_EQ(gSourceFileCount, 0u);
  EXPECT_EQ(gLineTableCount, 0u);
}

}  // namespace
