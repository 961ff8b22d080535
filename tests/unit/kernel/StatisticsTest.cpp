// The -V performance report: counters in, exact text out.
#include <gtest/gtest.h>
#include <cstdio>
#include "TestTempFile.h"
#include <string>
#include <vector>
#include "RTSStatistics.h"

namespace {

// Runs a writer into a temporary file and returns what it wrote.
template <typename Write>
std::string Capture(Write write) {
  FILE *f = OpenScratchFile();
  if (f == nullptr) {
    // The failure is recorded without leaving the test, because gtest's fatal checks cannot be
    // used in a function that returns a value. The empty text then fails the caller's comparison
    // too.
    ADD_FAILURE() << "no temporary file";
    return "";
  }
  write(f);
  fflush(f);
  std::string text;
  // C requires a reposition between writing and reading the same stream, and reading has to start
  // at the beginning anyway.
  rewind(f);
  // The character is kept as an int so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
  fclose(f);
  return text;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text that ends in a newline becomes a line; a tail without one is dropped.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The line that begins with prefix, or "" when there is none.
std::string LineStarting(const std::string &text, const std::string &prefix) {
  // The first match wins, so a prefix has to be long enough, leading blanks included, to pick out
  // one line.
  for (const std::string &line : Lines(text))
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  return "";
}

std::string Report(const RunStatistics &s) {
  return Capture([&](FILE *f) { RTSC_WriteRunStatistics(f, &s); });
}

// The x87 control word of the workers: a division by zero traps.
struct WorkerControlWord {
  // Holds the caller's control word from construction to destruction, so the mode lasts as long as
  // the object's scope.
  uint16_t saved;
  WorkerControlWord() {
    asm volatile("fnstcw %0" : "=m"(saved));
    // Bit 2, the zero-divide mask, is clear, while the other five exception masks are set. A
    // nonzero value divided by zero therefore traps, whereas 0 / 0 is a masked invalid operation
    // whose result would show up in the text.
    uint16_t mode = 0x033B;
    // Exception flags left over from earlier arithmetic are cleared first; otherwise a pending one
    // could trap as soon as its mask is lifted.
    asm volatile("fnclex\n\tfldcw %0" : : "m"(mode));
  }
  ~WorkerControlWord() { asm volatile("fnclex\n\tfldcw %0" : : "m"(saved)); }
};

SpinLockStatistics Record(uint32_t acquires, uint32_t retries, uint64_t iterations, uint32_t delays) {
  // The braces zero any field that is not assigned below.
  SpinLockStatistics r{};
  r.acquires = acquires;
  r.retries = retries;
  r.iterations = iterations;
  r.delays = delays;
  return r;
}

// ---- One spin-lock record.

struct SpinLockCase {
  const char *label;
  SpinLockStatistics record;
  // Turns iteration counts into time: the average per retry and the total delay are both derived
  // from iterations times this factor.
  double nanosecondsPerIteration;
  const char *text;
};

TEST(SpinLockStatisticsText, OneLinePerRecord) {
  // With no retries the line ends after the acquisitions, even if iterations and delays are not 0.
  // Otherwise RetryAvg is iterations times nanoseconds over retries, 1000 * 2.5 / 4 = 625.0, and
  // DelayTotal is the same product in seconds. The 6000000000 iterations at 0.5 ns give 3.000s.
  const SpinLockCase cases[] = {
      {"Pool", Record(12, 0, 99, 5), 2.5, "    Pool: Acquires: 12\n"},
      {"Btree", Record(0, 0, 0, 0), 1.0, "    Btree: Acquires: 0\n"},
      {"LocalQueue", Record(7, 4, 1000, 9), 2.5,
       "    LocalQueue: Acquires: 7  Retries: 4  RetryAvg: 625.0Ns  Delays: 9  DelayTotal: 0.000s"
       "  Iterations: 1000 \n"},
      // The register-level locks count no acquisitions, only their retries.
      {"StealSync", Record(0, 1, 3, 1), 1.0,
       "    StealSync: Acquires: 0  Retries: 1  RetryAvg: 3.0Ns  Delays: 1  DelayTotal: 0.000s"
       "  Iterations: 3 \n"},
      // Iterations beyond 32 bits.
      {"Idle Spin", Record(0, 3, 6000000000ull, 40), 0.5,
       "    Idle Spin: Acquires: 0  Retries: 3  RetryAvg: 1000000000.0Ns  Delays: 40"
       "  DelayTotal: 3.000s  Iterations: 6000000000 \n"},
      {"Events", Record(4294967295u, 2, 3, 4294967295u), 1.0,
       "    Events: Acquires: 4294967295  Retries: 2  RetryAvg: 1.5Ns  Delays: 4294967295"
       "  DelayTotal: 0.000s  Iterations: 3 \n"},
  };
  for (const SpinLockCase &c : cases) {
    std::string text = Capture([&](FILE *f) {
      RTSC_WriteSpinLockStatistics(f, c.label, &c.record, c.nanosecondsPerIteration);
    });
    EXPECT_EQ(text, c.text) << c.label;
  }
}

// ---- The whole report.

RunStatistics Busy() {
  // A run in which every optional line has something to print. The single-line cases start from it
  // and change only the fields they are about.
  RunStatistics s{};
  s.clockMHz = 2000.0;
  s.runStartTime = 1000;
  s.runEndTime = 1000 + 6000000000ull;   // 3 s at 2000 MHz
  s.spinIterationNanoseconds = 1.0;
  s.haveProcessTimes = true;
  // Process times are in units of 100 ns, so 5000000 is 0.5 s and 12500000 is 1.25 s.
  s.kernelTime = 5000000;
  s.userTime = 12500000;
  // These three are clock ticks: at 2000 MHz, 500000000 ticks are 0.25 s, 2000000 are 0.001 s and
  // 4000000000 are 2 s.
  s.clockTickWorkTicks = 500000000;
  s.profilerTicks = 2000000;
  s.threadTrimTicks = 4000000000ull;
  s.haveMemoryInfo = true;
  s.pageFaults = 4321;
  // 3670016 / 1048576 is exactly 3.5, the figure printed in MBytes.
  s.peakPagefileUsage = 3670016;
  s.poolReserved = 16777216;
  s.poolAvailable = 1048576;
  s.poolAllocated = 65536;
  s.sharedQueueBytes = 4096;
  // The commit ratio is preemptions over attempts, 50 / 200 = 25.0%; the safe count does not enter
  // into it. The calls are printed as Ticks.
  s.preemptAttempts = 200;
  s.preemptSafe = 150;
  s.preemptions = 50;
  s.preemptCalls = 400;
  s.exceptionsRaised = 1;
  s.exceptionsToGrains = 2;
  s.asyncAborts = 3;
  s.trapsTaken = 4;
  s.steals = 1;
  s.stealAttempts = 3;
  s.workRediscovered = 5;
  // The milliseconds are the total over all sleeps, so the average is 2.500 / 4 = 0.625 s.
  s.idleSleeps = 4;
  s.idleSleepMilliseconds = 2500;
  // Record 0 is the idle spin, with an average of 63 / 6 = 10.5 ns. Records 2 and 12 are
  // LocalQueue and Btree, one with retries and one with acquisitions only, so both forms of the
  // line appear.
  s.locks[0] = Record(0, 6, 63, 21);
  s.locks[2] = Record(0, 2, 10, 2);
  s.locks[12] = Record(9, 0, 0, 0);
  return s;
}

TEST(PerformanceStatisticsText, BusyRunPrintsEveryLineInOrder) {
  // The whole text is compared, so order, spacing and headings all count. The idle spin stands
  // above the SpinLocks heading and the other twelve records below it, where a record with nothing
  // counted still gets its line.
  EXPECT_EQ(Report(Busy()),
            "  Duration = 3.000000 seconds.\n"
            "  CPU Time Statistics:\n"
            "    Kernel   : 0.500s\n"
            "    User     : 1.250s\n"
            "    Total    : 1.750s\n"
            "    ClockTick:  0.250s\n"
            "    Profiler :  0.001s\n"
            "    ThreadGC :  2.000s\n"
            "  Memory Statistics:\n"
            "    Number of Page Faults: 4321\n"
            "    Peak Memory Usage: 3.50 MBytes\n"
            "    Reserved: 16777216   Available: 1048576  Allocated: 65536  SharedARQueue: 4096\n"
            "  TimeSlice Attempts: 200  Safe: 150  Commit Ratio 25.0%  Ticks 400\n"
            "  Exceptions: 1  to Grains: 2  AsyncAborts: 3  Traps: 4\n"
            "  Steals: 1  Attempts: 3  Success rate: 33.3%  Work Rediscovered: 5\n"
            "    Total Idle sleep time 2.500s  Sleeps 4  Avg Time 0.625s\n"
            "    Idle Spin: Acquires: 0  Retries: 6  RetryAvg: 10.5Ns  Delays: 21  DelayTotal: 0.000s"
            "  Iterations: 63 \n"
            "  SpinLocks:\n"
            "    Miscellaneous: Acquires: 0\n"
            "    LocalQueue: Acquires: 0  Retries: 2  RetryAvg: 5.0Ns  Delays: 2  DelayTotal: 0.000s"
            "  Iterations: 10 \n"
            "    StealSync: Acquires: 0\n"
            "    ARAllocSharedQ: Acquires: 0\n"
            "    TLAllocSharedQ: Acquires: 0\n"
            "    NewFree: Acquires: 0\n"
            "    Pool: Acquires: 0\n"
            "    Semaphore: Acquires: 0\n"
            "    Events: Acquires: 0\n"
            "    TeamSync: Acquires: 0\n"
            "    GrabGranule: Acquires: 0\n"
            "    Btree: Acquires: 9\n");
}

// Nothing counted and neither system figure available: only the lines that always print, and
// no division by zero on the way.
TEST(PerformanceStatisticsText, EmptyRunPrintsOnlyTheFixedLines) {
  RunStatistics s{};
  // The clock rate is set because the duration is worked out from it; every other field stays 0.
  s.clockMHz = 1000.0;
  std::string text;
  {
    // The inner scope limits the trapping mode to writing the report, so the comparison below runs
    // with the normal control word.
    WorkerControlWord mode;
    text = Report(s);
  }
  // The headings for CPU time and memory are gone along with their figures, but the Reserved line
  // still prints because it does not depend on the system's memory figures.
  EXPECT_EQ(text,
            "  Duration = 0.000000 seconds.\n"
            "    Reserved: 0   Available: 0  Allocated: 0  SharedARQueue: 0\n"
            "  TimeSlice Attempts: 0  Safe: 0  Commit Ratio 0.0%  Ticks 0\n"
            "  Exceptions: 0  to Grains: 0  AsyncAborts: 0  Traps: 0\n"
            "  Steals: 0  Attempts: 0  Success rate: 0.0%  Work Rediscovered: 0\n"
            "    Total Idle sleep time 0.000s  Sleeps 0  Avg Time 0.000s\n"
            "    Idle Spin: Acquires: 0\n"
            "  SpinLocks:\n"
            "    Miscellaneous: Acquires: 0\n"
            "    LocalQueue: Acquires: 0\n"
            "    StealSync: Acquires: 0\n"
            "    ARAllocSharedQ: Acquires: 0\n"
            "    TLAllocSharedQ: Acquires: 0\n"
            "    NewFree: Acquires: 0\n"
            "    Pool: Acquires: 0\n"
            "    Semaphore: Acquires: 0\n"
            "    Events: Acquires: 0\n"
            "    TeamSync: Acquires: 0\n"
            "    GrabGranule: Acquires: 0\n"
            "    Btree: Acquires: 0\n");
}

// ---- Single lines: rates, averages and the lines printed only when their total is not 0.

struct LineCase {
  const char *what;
  // Changes a fresh copy of the busy run, so fields it does not touch still show up in the
  // expected line, such as Work Rediscovered: 5.
  void (*set)(RunStatistics &);
  const char *prefix;
  const char *line;   // "" = the line is absent
};

TEST(PerformanceStatisticsText, RatesAveragesAndOptionalLines) {
  // A zero count of attempts or sleeps gives the same result as a divisor of 1: no steals print
  // 0.0%, and one preemption without attempts prints 100.0%. The two single-precision rows are
  // 0.15% and 0.45%, both halfway between one-decimal values. One tick of clock-tick work prints
  // 0.000s, so it is the tick count, not the rounded time, that decides whether the line appears.
  const LineCase cases[] = {
      {"no steal attempt", [](RunStatistics &s) { s.steals = 0, s.stealAttempts = 0; }, "  Steals:",
       "  Steals: 0  Attempts: 0  Success rate: 0.0%  Work Rediscovered: 5"},
      {"every attempt a steal", [](RunStatistics &s) { s.steals = 7, s.stealAttempts = 7; }, "  Steals:",
       "  Steals: 7  Attempts: 7  Success rate: 100.0%  Work Rediscovered: 5"},
      {"two of three", [](RunStatistics &s) { s.steals = 2, s.stealAttempts = 3; }, "  Steals:",
       "  Steals: 2  Attempts: 3  Success rate: 66.7%  Work Rediscovered: 5"},
      // Single precision rounds these two the other way from double precision.
      {"single precision up", [](RunStatistics &s) { s.steals = 3, s.stealAttempts = 2000; }, "  Steals:",
       "  Steals: 3  Attempts: 2000  Success rate: 0.2%  Work Rediscovered: 5"},
      {"single precision down", [](RunStatistics &s) { s.steals = 9, s.stealAttempts = 2000; }, "  Steals:",
       "  Steals: 9  Attempts: 2000  Success rate: 0.4%  Work Rediscovered: 5"},
      {"preemptions without counted attempts",
       [](RunStatistics &s) { s.preemptAttempts = 0, s.preemptSafe = 0, s.preemptions = 1, s.preemptCalls = 2; },
       "  TimeSlice", "  TimeSlice Attempts: 0  Safe: 0  Commit Ratio 100.0%  Ticks 2"},
      {"three of eight preempted",
       [](RunStatistics &s) { s.preemptAttempts = 8, s.preemptSafe = 5, s.preemptions = 3, s.preemptCalls = 9; },
       "  TimeSlice", "  TimeSlice Attempts: 8  Safe: 5  Commit Ratio 37.5%  Ticks 9"},
      {"no idle sleep", [](RunStatistics &s) { s.idleSleeps = 0, s.idleSleepMilliseconds = 0; }, "    Total Idle",
       "    Total Idle sleep time 0.000s  Sleeps 0  Avg Time 0.000s"},
      {"three sleeps of a second", [](RunStatistics &s) { s.idleSleeps = 3, s.idleSleepMilliseconds = 1000; },
       "    Total Idle", "    Total Idle sleep time 1.000s  Sleeps 3  Avg Time 0.333s"},
      {"one sleep", [](RunStatistics &s) { s.idleSleeps = 1, s.idleSleepMilliseconds = 7; }, "    Total Idle",
       "    Total Idle sleep time 0.007s  Sleeps 1  Avg Time 0.007s"},
      {"one tick of clock-tick work", [](RunStatistics &s) { s.clockTickWorkTicks = 1; }, "    ClockTick",
       "    ClockTick:  0.000s"},
      {"no clock-tick work", [](RunStatistics &s) { s.clockTickWorkTicks = 0; }, "    ClockTick", ""},
      {"no profiling", [](RunStatistics &s) { s.profilerTicks = 0; }, "    Profiler", ""},
      {"no trimming", [](RunStatistics &s) { s.threadTrimTicks = 0; }, "    ThreadGC", ""},
      {"trimming alone", [](RunStatistics &s) { s.clockTickWorkTicks = 0, s.profilerTicks = 0; }, "    ThreadGC",
       "    ThreadGC :  2.000s"},
      {"no process times", [](RunStatistics &s) { s.haveProcessTimes = false; }, "  CPU Time", ""},
      {"no memory figures", [](RunStatistics &s) { s.haveMemoryInfo = false; }, "    Number of Page", ""},
      {"pool figures stay without memory figures", [](RunStatistics &s) { s.haveMemoryInfo = false; },
       "    Reserved", "    Reserved: 16777216   Available: 1048576  Allocated: 65536  SharedARQueue: 4096"},
      {"duration in clock ticks", [](RunStatistics &s) { s.clockMHz = 3000.0, s.runStartTime = 5, s.runEndTime = 1500000005; },
       "  Duration", "  Duration = 0.500000 seconds."},
      {"peak memory below a megabyte", [](RunStatistics &s) { s.peakPagefileUsage = 10486; }, "    Peak",
       "    Peak Memory Usage: 0.01 MBytes"},
  };
  // Stays in force for the whole loop, so a nonzero value divided by a zero count in any case
  // traps instead of printing infinity.
  WorkerControlWord mode;
  for (const LineCase &c : cases) {
    RunStatistics s = Busy();
    c.set(s);
    // An absent line comes back as an empty string, which is what the cases for optional lines
    // expect.
    EXPECT_EQ(LineStarting(Report(s), c.prefix), c.line) << c.what;
  }
}

// The gathered report reads the globals that the scheduler, the clock tick and the exception
// routines add to.
TEST(PerformanceStatisticsGather, ReadsTheCountersAndRecords) {
  // The counters are process-wide, so their values are kept and put back for whatever runs later.
  const uint32_t steals = gSteals, attempts = gStealAttempts, raised = gExceptionsRaised;
  const uint64_t trim = gThreadTrimTicks;
  const SpinLockStatistics btree = gBtreeStatistics, local = gLocalQueueStatistics;
  // Every planted number is different, so a counter copied into the wrong field would show.
  gSteals = 11;
  gStealAttempts = 22;
  gExceptionsRaised = 33;
  gThreadTrimTicks = 44;
  gBtreeStatistics = Record(1, 2, 3, 4);
  gLocalQueueStatistics = Record(5, 6, 7, 8);
  RunStatistics s;
  RTSC_GatherRunStatistics(&s);
  // The globals are restored before the first check. The checks read only the gathered copy, so a
  // failing one cannot leave planted values behind.
  gSteals = steals;
  gStealAttempts = attempts;
  gExceptionsRaised = raised;
  gThreadTrimTicks = trim;
  gBtreeStatistics = btree;
  gLocalQueueStatistics = local;

  EXPECT_EQ(s.steals, 11u);
  EXPECT_EQ(s.stealAttempts, 22u);
  EXPECT_EQ(s.exceptionsRaised, 33u);
  EXPECT_EQ(s.threadTrimTicks, 44u);
  // The test process itself supplies these figures, so both system queries are expected to
  // succeed.
  EXPECT_TRUE(s.haveProcessTimes);
  EXPECT_TRUE(s.haveMemoryInfo);
  // Labels and records share one index. Checking the label together with the record's values
  // catches an entry moved in one array but not in the other.
  EXPECT_STREQ(kSpinLockLabels[2], "LocalQueue");
  EXPECT_EQ(s.locks[2].retries, 6u);
  EXPECT_EQ(s.locks[2].iterations, 7u);
  EXPECT_STREQ(kSpinLockLabels[12], "Btree");
  EXPECT_EQ(s.locks[12].acquires, 1u);
  EXPECT_EQ(s.locks[12].delays, 4u);
}

}  // namespace
