// Start-up of the run program: defaults, the scheduler parameters, the layout check and the
// order of loading, running and the end-of-run reports.  The options, the clock, the
// thread-local slots and the crash report have files of their own (RTSOptions.cpp,
// RTSClock.cpp, RTSTlsSlots.cpp, RTSCrashReport.cpp).
#include "RTSStartup.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSStatistics.h"
#include "RTSWorkers.h"
#include "RTSStartupInternal.h"

// Start-up runs alone, but its output still goes through the console lock, like every
// other write to standard output.
void Say(const char *format, ...) {
  RTSC_ConsoleLockStream();
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  RTSC_ConsoleUnlockStream();
}

void SayWide(const wchar_t *format, ...) {
  RTSC_ConsoleLockStream();
  va_list args;
  va_start(args, format);
  vwprintf(format, args);
  va_end(args);
  RTSC_ConsoleUnlockStream();
}

namespace {

// Damaged tables name addresses outside the code area: an object-file error.
[[noreturn]] void BadProgramTables() {
  Say("Object file has a damaged LineTable or FileNameTable.\n");
  RTSC_Exit(12);
}
}  // namespace

extern "C" {

// ---- Scheduler parameters.

// Every per-worker array has MAX_WORKERS entries.
uint32_t RTSC_WorkerCountFor(uint32_t processors) {
  if (processors < 1) return 1;
  if (processors > MAX_WORKERS) return MAX_WORKERS;
  return processors;
}

uint32_t RTSC_VictimMaskFor(uint32_t workers) {
  if (workers <= 1) return 0;
  uint32_t mask = 1;
  while (mask < workers - 1) mask = mask * 2 + 1;
  return mask;
}

int32_t RTSC_ReadyQueueLengthFor(uint32_t workers) {
  if (workers <= 1) return 0;
  if (workers <= 4) return static_cast<int32_t>(2 * workers);
  return static_cast<int32_t>(workers);
}

uint32_t RTSC_RoundSleepLimit(uint32_t n) {
  // n = 2^k - 1 becomes 2^k; 2^32 - 1 has no larger word and stays.
  if (n != 0xFFFFFFFFu && (n & (n + 1)) == 0) return n + 1;
  return n;
}

void WaitForEnterBeforeExit(void) {
  Say("*** Hit <ENTER> to do final exit: ");
  fflush(stdout);
  RTSC_ReadEnterLine("ooops");
  Say("*** ENTER hit, proceeding ***\n");
}

// ---- The run.

void RunTimeSystemMain(void) {
  gVerbose = 0;
  gReadyQueueLength = -1;
  gSleepLimit = 1000;
  gTimeSliceInterval = 10;
  gTimeSliceTrace = 0;
  gClockTickHold = 1;
  gTimeSliceSetContextOnly = 0;
  gTimeSlicing = 0;
  gThreadStorageTrimming = 1;
  gTimeSliceNoSwitch = 0;
  gTimeSlicePrintPC = 0;

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  gProcessorCount = gWorkerCount = RTSC_WorkerCountFor(info.dwNumberOfProcessors);
  gPriorityClass = GetPriorityClass(GetCurrentProcess());

  ParseCommandLineOptions();

  if (gVerbose) {
    Say("---- MIRVALDO RTS: Configuration\n");
    Say("MIRVALDO RTS: Version %u.%u.%u ", kVersionMajor, kVersionMinor, kVersionPatch);
    Say("\n");
  }

  gClockMHz = GetProcessorClockMHz();
  if (gClockMHz == 0) {
    gClockMHz = 1000;
    Say("RTS: WARNING: Unable to determine clock speed for this machine, using %u MHz\n", 1000u);
  }
  CalibrateClockTicks();

  uint32_t n = gWorkerCount;
  gVictimMask = RTSC_VictimMaskFor(n);
  if (gReadyQueueLength < 0) gReadyQueueLength = RTSC_ReadyQueueLengthFor(n);
  gAwakeWorkers = static_cast<int32_t>(n);

  LinkLoadObjectFile();

  if (!RTSC_BuildSourceFileIndex(gLineTable, gFileNameTable, gLoadedCodeStart, gLoadedCodeEnd))
    BadProgramTables();

  if (gStackTraceProfiling) RTSC_CheckCodeCategoryTables();

  if (gVerbose) {
    Say("# Processors = %u\n", static_cast<unsigned>(gWorkerCount));
    Say("Timeslice = %u ms\n", static_cast<unsigned>(gTimeSliceInterval));
    Say("Ready queue Length = %u\n", static_cast<unsigned>(gReadyQueueLength));
    Say("Ready queue Wait Time = %u\n", static_cast<unsigned>(gReadyQueueWaitTime));
    Say("Ready queue Sleep Interval = %u\n", static_cast<unsigned>(gSleepLimit));
    Say("---- MIRVALDO RTS: Configuration End\n");
  }

  fflush(stdout);
  RTSC_StartWorkers();
  fflush(stdout);

  if (gVerbose) {
    Say("---- MIRVALDO RTS: Performance Statistics\n");
    PrintPerformanceStatistics();
    Say("---- MIRVALDO RTS: Performance Statistics End\n");
  }
  if (gMemoryTracking) {
    Say("---- MIRVALDO RTS: Memory Tracking\n");
    RTSC_PrintNewCallers();
    RTSC_PrintFreeCallers();
    Say("---- MIRVALDO RTS: Memory Tracking End\n");
  }
  if (gStackTraceProfiling) WriteStackTraceProfile();
}

}  // extern "C"

