// The clock tick's own cost with eight busy workers: CPU time of the clock-tick thread over the
// wall time, without time slicing and at slices of 10 ms and 1 ms, against the work the busy
// grains get done in the same time with no clock tick at all.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RTSClockTick.h"
#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSWorkers.h"

extern "C" {
void BenchSpinGrain(void);
extern volatile uint32_t gBenchStop, gBenchEnded;
extern volatile uint32_t gBenchWork[];
}

namespace {

constexpr uint32_t kWorkers = 8;
constexpr DWORD kRunMilliseconds = 2000;
// A stack is 512 words, 2048 bytes, and is aligned to its own size. Run starts savedEsp one past
// the last word, because the stack grows down.
alignas(2048) uint32_t gStacks[kWorkers][512];
alignas(64) void *gPool[16] = {&gPool};
GrainRecord gGrains[kWorkers];

DWORD WINAPI StopLater(void *) {
  Sleep(kRunMilliseconds);
  gBenchStop = 1;
  return 0;
}

// FILETIME counts units of 100 ns in two 32-bit halves, so 20000000 units come out as 2.0 seconds.
double FileTimeSeconds(const FILETIME &t) {
  return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

struct Result {
  double clockTickCpu;  // seconds
  double work;          // loop rounds of all grains, in units of 1e9
};

// One run: eight grains spin for kRunMilliseconds on eight workers.
Result Run(bool clockTick, bool slicing, uint32_t interval) {
  // Main calls Run many times in one process, so the scheduler's globals, the grains and the
  // counters are all set again here, before a worker thread starts.
  gWorkerCount = kWorkers;
  // Eight workers numbered 0 to 7 need the mask 7.
  gVictimMask = 7;
  gReadyQueueLength = 0;
  gSleepLimit = 8;
  gSpinLimit = 2000;
  gAwakeWorkers = kWorkers;
  gWorkersStarting = kWorkers;
  gProgramFinished = 0;
  gLiveWorkersMask = 0;
  for (auto &c : gDoNotInterruptCount) c = 1;
  for (auto &a : gWorkerAlive) a = 0;
  gBenchStop = 0;
  gBenchEnded = 0;
  for (uint32_t i = 0; i < kWorkers; i++) gBenchWork[i] = 0;
  InitEndOfReadyQueueMarker();
  for (uint32_t i = 0; i < kWorkers; i++) {
    GrainRecord &g = i == 0 ? MainGrain : gGrains[i];
    std::memset(&g, 0, sizeof g);
    g.resume = reinterpret_cast<void *>(&BenchSpinGrain);
    g.state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
    g.savedEbp = gStacks[i];
    g.savedEsp = gStacks[i] + 512;
    g.pool = gPool;
  }
  InitWorkerRecords(&MainGrain);
  // Worker 0 gets MainGrain from InitWorkerRecords. The other seven find their grain already
  // queued: head and tail name the same record, the length goes up by one, and the worker's bit
  // joins the ready mask, so that queue and mask agree.
  for (uint32_t i = 1; i < kWorkers; i++) {
    WorkerRecord &r = gWorkerRecords[i];
    r.head = r.tail = &gGrains[i];
    r.length = r.length + 1;
    gReadyWorkersMask = gReadyWorkersMask | r.bit;
  }
  InitWorkerNumbers();
  gTimeSlicing = slicing;
  gTimeSliceInterval = interval;
  gThreadStorageTrimming = 1;
  // The hold is up while the clock-tick thread is created and comes down right after that, before
  // the workers start.
  gClockTickHold = clockTick ? 1 : 0;
  gClockTickStop = 0;
  gClockTickFinished = 0;
  CreateClockTickHandler();
  gClockTickHold = 0;
  // The stop flag is set from a thread of its own, because this one goes into
  // RTSC_RunWorkerThreads.
  HANDLE stopper = CreateThread(nullptr, 0, StopLater, nullptr, 0, nullptr);
  RTSC_RunWorkerThreads();
  WaitForSingleObject(stopper, INFINITE);
  CloseHandle(stopper);
  Result r{0, 0};
  if (clockTick) {
    FILETIME create, exit, kernel, user;
    // Kernel and user time are read before the thread is told to stop. Its handle stays open until
    // gClockTickFinished shows that it is done.
    if (GetThreadTimes(gClockTickThreadHandle, &create, &exit, &kernel, &user))
      r.clockTickCpu = FileTimeSeconds(kernel) + FileTimeSeconds(user);
    gClockTickStop = 1;
    while (!gClockTickFinished) Sleep(0);
    CloseHandle(gClockTickThreadHandle);
  }
  for (uint32_t i = 0; i < kWorkers; i++) {
    r.work += gBenchWork[i] / 1e9;
    CloseHandle(gWorkerThreadHandle[i]);
  }
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  // The CPU figures start at 1e9 so that the first measured run replaces them. The mode without a
  // clock tick starts at 0 and its CPU figure is not printed.
  struct Mode {
    const char *name;
    bool clockTick, slicing;
    uint32_t interval;
    double cpu, work;
  } modes[] = {{"-tZ (no clock tick)", false, false, 10, 0, 0},
               {"no time slicing", true, false, 10, 1e9, 0},
               {"-t10", true, true, 10, 1e9, 0},
               {"-t1", true, true, 1, 1e9, 0}};
  std::printf("eight busy workers, %u ms a run, best of %d, the modes taking turns\n",
              static_cast<unsigned>(kRunMilliseconds), rounds);
  for (int i = 0; i < rounds; i++)
    for (Mode &m : modes) {
      Result r = Run(m.clockTick, m.slicing, m.interval);
      // Lowest CPU time and highest work are kept apart, so a mode's two figures may come from
      // different rounds.
      if (r.clockTickCpu < m.cpu) m.cpu = r.clockTickCpu;
      if (r.work > m.work) m.work = r.work;
    }
  for (const Mode &m : modes) {
    if (!m.clockTick) {
      std::printf("  %-20s work %.3f\n", m.name, m.work);
      continue;
    }
    // CPU time of 0.02 s in a run of 2 s prints as 1.00%. The work is compared with modes[0], so
    // the mode without a clock tick has to stay first in the table.
    std::printf("  %-20s clock-tick CPU / wall %.2f%%  work %.3f  (%.2f%% of -tZ)\n", m.name,
                100.0 * m.cpu / (kRunMilliseconds / 1000.0), m.work, 100.0 * m.work / modes[0].work);
  }
  return 0;
}
