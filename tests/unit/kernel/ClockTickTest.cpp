// The clock tick against the real workers and scheduler, with main-grain bodies in assembly:
// the console control handler and the CTRL-BREAK dump, read back from standard output.
#include <gtest/gtest.h>
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "RTSClockTick.h"
#include "RTSConsole.h"
#include "RTSStatistics.h"
#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSWorkers.h"

extern "C" {
void CTMainAbandon(void);
void CTMainSpin(void);
void CTMainHoldConsole(void);
extern volatile uint32_t gCTSpinning, gCTStop, gCTRelease;
}

namespace {

alignas(2048) uint32_t gMainStack[512];
alignas(64) void *gTestPool[16] = {&gTestPool};

// Standard output into a file while the workers run.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    path_ = "clocktick_out.txt";
    file_ = std::fopen(path_.c_str(), "w+b");
    saved_ = _dup(_fileno(stdout));
    _dup2(_fileno(file_), _fileno(stdout));
  }
  std::string Text() {
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
    std::fseek(file_, 0, SEEK_SET);
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) s.append(buffer, n);
    std::fclose(file_);
    std::remove(path_.c_str());
    return s;
  }

 private:
  std::string path_;
  FILE *file_;
  int saved_;
};

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool WaitFor(const volatile int32_t &word, int32_t value, int milliseconds) {
  for (int i = 0; i < milliseconds && word != value; i++) Sleep(1);
  return word == value;
}

// n workers with the main grain resuming at mainBody, and the clock tick; returns when all ended.
void RunWithClockTick(uint32_t n, void (*mainBody)(void)) {
  gWorkerCount = n;
  gVictimMask = n > 1 ? 1 : 0;
  gReadyQueueLength = 0;
  gSleepLimit = 8;
  gSpinLimit = 2000;
  gAwakeWorkers = static_cast<int32_t>(n);
  gWorkersStarting = static_cast<int32_t>(n);
  gProgramFinished = 0;
  gPendingForeignCompletions = 0;
  gLiveWorkersMask = 0;
  for (auto &c : gDoNotInterruptCount) c = 1;
  for (auto &a : gWorkerAlive) a = 0;
  InitEndOfReadyQueueMarker();
  std::memset(&MainGrain, 0, sizeof MainGrain);
  MainGrain.resume = reinterpret_cast<void *>(mainBody);
  MainGrain.state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
  MainGrain.savedEbp = gMainStack;
  MainGrain.savedEsp = gMainStack + 512;
  MainGrain.pool = gTestPool;
  InitWorkerRecords(&MainGrain);
  InitWorkerNumbers();
  gClockTickHold = 1;
  gClockTickStop = 0;
  gClockTickFinished = 0;
  gTimeSliceInterval = 1;
  CreateClockTickHandler();
  gClockTickHold = 0;
  EXPECT_EQ(RTSC_RunWorkerThreads(), -1);
  gClockTickStop = 1;
  while (!gClockTickFinished) Sleep(0);
  for (uint32_t i = 0; i < n; ++i) CloseHandle(gWorkerThreadHandle[i]);
}

}  // namespace

TEST(ConsoleCtrlHandler, OnlyCtrlBreakIsTaken) {
  const struct {
    DWORD event;
    BOOL taken;
  } cases[] = {{CTRL_C_EVENT, FALSE}, {CTRL_BREAK_EVENT, TRUE}, {CTRL_CLOSE_EVENT, FALSE},
               {CTRL_LOGOFF_EVENT, FALSE}, {CTRL_SHUTDOWN_EVENT, FALSE}};
  for (const auto &c : cases) {
    gCtrlBreakRequested = 0;
    EXPECT_EQ(ConsoleCtrlHandler(c.event), c.taken) << c.event;
    EXPECT_EQ(gCtrlBreakRequested, c.taken ? 1 : 0) << c.event;
  }
  gCtrlBreakRequested = 0;
}

// Every worker asleep and the program not finished: CTRL-BREAK still gets its one report, the
// deadlock report with the live semaphores.
TEST(CtrlBreak, AllWorkersAsleepReportsADeadlock) {
  for (uint32_t n : {1u, 3u}) {
    SCOPED_TRACE(n);
    gCtrlBreakRequested = 0;
    CapturedOutput out;
    bool reported = false;
    std::thread breaker([&] {
      while (gWorkersStarting != 0 || gAwakeWorkers != 0) Sleep(1);
      Sleep(20);
      ConsoleCtrlHandler(CTRL_BREAK_EVENT);
      reported = WaitFor(gCtrlBreakRequested, 0, 3000);
      Sleep(30);  // no second report follows
      gProgramFinished = 1;
    });
    RunWithClockTick(n, CTMainAbandon);
    breaker.join();
    std::string text = out.Text();
    EXPECT_TRUE(reported);
    EXPECT_EQ(Count(text, "RTS: CTRL-BREAK "), 1u) << text;
    EXPECT_EQ(Count(text, "No running grains; deadlocked?\n"), 1u) << text;
    EXPECT_EQ(Count(text, "In system code"), 0u) << text;
  }
}

// A running grain: the report names it as running outside the program's code.
TEST(CtrlBreak, RunningGrainIsReportedOnce) {
  gCtrlBreakRequested = 0;
  gCTSpinning = 0;
  gCTStop = 0;
  CapturedOutput out;
  bool reported = false;
  std::thread breaker([&] {
    while (!gCTSpinning) Sleep(1);
    ConsoleCtrlHandler(CTRL_BREAK_EVENT);
    reported = WaitFor(gCtrlBreakRequested, 0, 3000);
    Sleep(30);
    gCTStop = 1;
  });
  RunWithClockTick(2, CTMainSpin);
  breaker.join();
  std::string text = out.Text();
  EXPECT_TRUE(reported);
  EXPECT_EQ(Count(text, "RTS: CTRL-BREAK "), 1u) << text;
  EXPECT_EQ(Count(text, "In system code\nPC = "), 1u) << text;
  EXPECT_EQ(Count(text, "deadlocked"), 0u) << text;
}

// The worker that the clock tick holds suspended owns the console: the clock tick neither
// waits for it nor prints; the dump follows once the console is free.
TEST(CtrlBreak, WaitsForAConsoleThatTheHeldWorkerOwns) {
  gCtrlBreakRequested = 0;
  gCTSpinning = 0;
  gCTStop = 0;
  gCTRelease = 0;
  CapturedOutput out;
  bool heldBack = false, reported = false, tickWentOn = false;
  std::thread breaker([&] {
    while (!gCTSpinning) Sleep(1);
    ConsoleCtrlHandler(CTRL_BREAK_EVENT);
    const uint64_t before = gClockTickWorkTicks;
    Sleep(200);
    heldBack = gCtrlBreakRequested == 1;
    tickWentOn = gClockTickWorkTicks != before;
    gCTRelease = 1;
    reported = WaitFor(gCtrlBreakRequested, 0, 3000);
    gCTStop = 1;
  });
  RunWithClockTick(2, CTMainHoldConsole);
  breaker.join();
  std::string text = out.Text();
  EXPECT_TRUE(heldBack) << "no dump while the held worker owns the console";
  EXPECT_TRUE(tickWentOn) << "the clock tick went on visiting";
  EXPECT_TRUE(reported);
  EXPECT_EQ(Count(text, "RTS: CTRL-BREAK "), 1u) << text;
}

// A context that cannot be read is given up after a bounded number of tries, so that the
// worker is resumed, and each failure is reported without waiting for the console.
TEST(ClockTickContext, UnreadableContextIsGivenUp) {
  RTSC_InitConsoleLock();
  void *ownId = TlsGetValue(TLS_INDEX_THREADID);
  TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(static_cast<intptr_t>(-3)));
  gTimeSliceTarget = 0;
  gTimeSliceTargetHandle = nullptr;
  gClockTickStop = 0;
  CapturedOutput out;
  const uint32_t r = RTSC_ClockTick_GetThreadContext(CONTEXT_FLAGS_CONTROL_INTEGER, "UnitTest");
  std::string text = out.Text();
  TlsSetValue(TLS_INDEX_THREADID, ownId);
  EXPECT_EQ(r, 1u);
  EXPECT_GE(Count(text, "RTS: Ignoring failed GetThreadContext in UnitTest "), 1u) << text;
  EXPECT_EQ(Count(text, "lock attempt"), 0u) << text;
}
