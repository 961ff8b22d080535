// The end-of-run performance report of option -V.
#include "RTSStatistics.h"
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "memory/RTSMemory.h"

extern "C" {
// Entry i labels record i of kSpinLockRecords, so both lists must keep the same order. Entry 0 has
// to stay the idle spin, because the report prints it apart from the others.
const char *const kSpinLockLabels[kSpinLockFamilies] = {
    "Idle Spin",      "Miscellaneous", "LocalQueue", "StealSync", "ARAllocSharedQ",
    "TLAllocSharedQ", "NewFree",       "Pool",       "Semaphore", "Events",
    "TeamSync",       "GrabGranule",   "Btree"};
}

namespace {
// A family added here needs its label at the same index and a larger kSpinLockFamilies. An entry
// left out would be a null pointer, which RTSC_GatherRunStatistics dereferences.
SpinLockStatistics *const kSpinLockRecords[kSpinLockFamilies] = {
    &gIdleSpinStatistics,       &gMiscellaneousStatistics,  &gLocalQueueStatistics,
    &gStealSyncStatistics,      &gARAllocSharedQStatistics, &gTLAllocSharedQStatistics,
    &gNewFreeStatistics,        &gPoolStatistics,           &gSemaphoreStatistics,
    &gEventsStatistics,         &gTeamSyncStatistics,       &gGrabGranuleStatistics,
    &gBtreeStatistics};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
uint64_t FromFileTime(const FILETIME &t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The rate is worked in single precision: the stores keep the x87 unit from carrying more.
float SuccessRate(uint32_t steals, uint32_t attempts) {
  // Without attempts the division would be 0/0 and print as a NaN.
  if (attempts == 0) return 0.0f;
  // 1 steal in 3 attempts gives 100 / 3, printed as 33.3%.
  volatile float scaled = 100.0f * static_cast<float>(steals);
  volatile float rate = scaled / static_cast<float>(attempts);
  return rate;
}
}  // namespace

extern "C" {

// The delay time is not measured but worked out as iterations times the cost of one iteration.
// With 4 retries and 1000 iterations at 2.5 ns the total is 2500 ns, so RetryAvg shows 625.0Ns and
// DelayTotal 0.000s.
void RTSC_WriteSpinLockStatistics(FILE *out, const char *label, const SpinLockStatistics *r,
                                  double spinIterationNanoseconds) {
  double seconds = static_cast<double>(r->iterations) * spinIterationNanoseconds / 1e9;
  fprintf(out, "    %s: Acquires: %u", label, static_cast<unsigned>(r->acquires));
  // A lock that never had to retry gets a short line with its acquires only.
  if (r->retries == 0) {
    fprintf(out, "\n");
    return;
  }
  fprintf(out, "  Retries: %u  RetryAvg: %.1fNs  Delays: %u  DelayTotal: %.3fs  Iterations: %llu \n",
          static_cast<unsigned>(r->retries),
          seconds * 1e9 / static_cast<double>(std::max<uint32_t>(r->retries, 1)),
          static_cast<unsigned>(r->delays), seconds,
          static_cast<unsigned long long>(r->iterations));
}

void RTSC_WriteRunStatistics(FILE *out, const RunStatistics *s) {
  // clockMHz must not be 0; start-up puts 1000 in gClockMHz when the clock speed is unknown. At
  // 3000 MHz, 1500000000 ticks come out as 0.5 seconds.
  const double ticksPerSecond = s->clockMHz * 1000000.0;
  auto seconds = [&](uint64_t ticks) { return static_cast<double>(ticks) / ticksPerSecond; };

  // The subtraction is unsigned, so an end time before the start would wrap to a huge duration.
  fprintf(out, "  Duration = %f seconds.\n", seconds(s->runEndTime - s->runStartTime));

  if (s->haveProcessTimes) {
    fprintf(out, "  CPU Time Statistics:\n");
    // Process times count 100-ns units, 10000000 to the second: 25000000 prints as 2.500s.
    fprintf(out, "    Kernel   : %.3fs\n", static_cast<double>(s->kernelTime) / 10000000.0);
    fprintf(out, "    User     : %.3fs\n", static_cast<double>(s->userTime) / 10000000.0);
    fprintf(out, "    Total    : %.3fs\n",
            static_cast<double>(s->kernelTime + s->userTime) / 10000000.0);
  }
  // These three are time-stamp ticks, not 100-ns units, so they go through the clock rate. A
  // counter of 0 prints no line.
  if (s->clockTickWorkTicks != 0) fprintf(out, "    ClockTick:  %.3fs\n", seconds(s->clockTickWorkTicks));
  if (s->profilerTicks != 0) fprintf(out, "    Profiler :  %.3fs\n", seconds(s->profilerTicks));
  if (s->threadTrimTicks != 0) fprintf(out, "    ThreadGC :  %.3fs\n", seconds(s->threadTrimTicks));

  if (s->haveMemoryInfo) {
    fprintf(out, "  Memory Statistics:\n");
    fprintf(out, "    Number of Page Faults: %u\n", static_cast<unsigned>(s->pageFaults));
    fprintf(out, "    Peak Memory Usage: %.2f MBytes\n",
            static_cast<double>(s->peakPagefileUsage) / 1048576.0);
  }
  // Printed even when the system gave no memory figures, because these come from the run-time's
  // own pool and free lists.
  fprintf(out, "    Reserved: %u   Available: %u  Allocated: %u  SharedARQueue: %u\n",
          static_cast<unsigned>(s->poolReserved), static_cast<unsigned>(s->poolAvailable),
          static_cast<unsigned>(s->poolAllocated), static_cast<unsigned>(s->sharedQueueBytes));

  // The ratio is preemptions to attempts, not Safe to attempts: 30 preemptions in 40 attempts
  // print 75.0%. The divisor is at least 1, so a run without attempts shows 0.0%.
  fprintf(out, "  TimeSlice Attempts: %u  Safe: %u  Commit Ratio %3.1f%%  Ticks %u\n",
          static_cast<unsigned>(s->preemptAttempts), static_cast<unsigned>(s->preemptSafe),
          100.0 * s->preemptions / std::max<uint32_t>(s->preemptAttempts, 1),
          static_cast<unsigned>(s->preemptCalls));
  fprintf(out, "  Exceptions: %u  to Grains: %u  AsyncAborts: %u  Traps: %u\n",
          static_cast<unsigned>(s->exceptionsRaised), static_cast<unsigned>(s->exceptionsToGrains),
          static_cast<unsigned>(s->asyncAborts), static_cast<unsigned>(s->trapsTaken));
  fprintf(out, "  Steals: %u  Attempts: %u  Success rate: %3.1f%%  Work Rediscovered: %u\n",
          static_cast<unsigned>(s->steals), static_cast<unsigned>(s->stealAttempts),
          static_cast<double>(SuccessRate(s->steals, s->stealAttempts)),
          static_cast<unsigned>(s->workRediscovered));

  // A run without idle sleeps averages to 0.
  double sleepSeconds = s->idleSleepMilliseconds / 1000.0;
  // 1500 ms over 3 sleeps print as 1.500s in total and 0.500s on average.
  fprintf(out, "    Total Idle sleep time %.3fs  Sleeps %u  Avg Time %.3fs\n", sleepSeconds,
          static_cast<unsigned>(s->idleSleeps),
          sleepSeconds / std::max<uint32_t>(s->idleSleeps, 1));

  // Record 0 goes out before the SpinLocks heading, which is why the loop below starts at 1.
  RTSC_WriteSpinLockStatistics(out, kSpinLockLabels[0], &s->locks[0], s->spinIterationNanoseconds);
  fprintf(out, "  SpinLocks:\n");
  for (int i = 1; i < kSpinLockFamilies; i++)
    RTSC_WriteSpinLockStatistics(out, kSpinLockLabels[i], &s->locks[i], s->spinIterationNanoseconds);
}

// Clearing the whole record first leaves both have-flags false and their figures 0 if a system
// call fails. The counters are read one after another without a lock, so they agree with each
// other only once the workers have stopped.
void RTSC_GatherRunStatistics(RunStatistics *s) {
  *s = RunStatistics{};
  s->runStartTime = gRunStartTime;
  s->runEndTime = gRunEndTime;
  s->clockMHz = static_cast<double>(gClockMHz);
  s->spinIterationNanoseconds = gSpinIterationNanoseconds;

  FILETIME creation, exit, kernel, user;
  // The call requires all four addresses, though only kernel and user time are kept. On failure
  // the report leaves out the CPU time block.
  if (GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
    s->haveProcessTimes = true;
    s->kernelTime = FromFileTime(kernel);
    s->userTime = FromFileTime(user);
  }
  s->clockTickWorkTicks = gClockTickWorkTicks;
  s->profilerTicks = gProfilerTicks;
  s->threadTrimTicks = gThreadTrimTicks;

  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
    s->haveMemoryInfo = true;
    s->pageFaults = memory.PageFaultCount;
    // SIZE_T is 32 bits wide in a 32-bit process, so the cast loses nothing there.
    s->peakPagefileUsage = static_cast<uint32_t>(memory.PeakPagefileUsage);
  }
  RTSC_GeneralPoolTotals(&s->poolReserved, &s->poolAvailable, &s->poolAllocated);
  s->sharedQueueBytes = RTSC_SharedFreeListBytes();

  s->preemptAttempts = gPreemptAttempts;
  s->preemptSafe = gPreemptSafe;
  s->preemptions = gPreemptions;
  s->preemptCalls = gPreemptCalls;
  s->exceptionsRaised = gExceptionsRaised;
  s->exceptionsToGrains = gExceptionsToGrains;
  s->asyncAborts = gAsyncAborts;
  s->trapsTaken = gTrapsTaken;
  s->steals = gSteals;
  s->stealAttempts = gStealAttempts;
  s->workRediscovered = gWorkRediscovered;
  s->idleSleeps = gIdleSleeps;
  s->idleSleepMilliseconds = gIdleSleepMilliseconds;
  // The records are copied by value, so later changes to the live counters do not reach the
  // report.
  for (int i = 0; i < kSpinLockFamilies; i++) s->locks[i] = *kSpinLockRecords[i];
}

// Reads the live record directly instead of a gathered copy. The lock keeps the pieces of the
// line, written by separate fprintf calls, together.
void PrintSpinLockStatistics(const char *label, const SpinLockStatistics *record) {
  RTSC_ConsoleLockStream();
  RTSC_WriteSpinLockStatistics(stdout, label, record, gSpinIterationNanoseconds);
  RTSC_ConsoleUnlockStream();
}

// Gathering comes before the lock, so the console is held only while the text is written. The
// flush happens under the lock, so the whole report leaves the buffer before other locked output
// can follow.
void PrintPerformanceStatistics(void) {
  RunStatistics s;
  RTSC_GatherRunStatistics(&s);
  RTSC_ConsoleLockStream();
  RTSC_WriteRunStatistics(stdout, &s);
  fflush(stdout);
  RTSC_ConsoleUnlockStream();
}

}  // extern "C"
