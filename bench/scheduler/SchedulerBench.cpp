// Scheduler benchmark: a yield round trip between two grains on one worker against a pair
// of fiber switches, and the time from queueing a grain to its start on an idle thief.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSWorkers.h"

extern "C" {
extern uint32_t gBenchRounds;
extern GrainRecord *gBenchGrainA, *gBenchGrainB, *gBenchStealGrain;
extern uint64_t gBenchStart, gBenchEnd, gBenchStealTotal;
void BenchMainYield(void);
void BenchYieldLoop(void);
void BenchMainSteal(void);
}

namespace {

// The main grain's stack is 2048 bytes, aligned to its own size. RunWorkers starts it at the upper
// end.
alignas(2048) uint32_t gMainStack[512];
alignas(64) void *gBenchPool[16] = {&gBenchPool};
std::vector<uint32_t> gStacks[3];
GrainRecord gGrains[3];

void PrepareGrain(int i, void (*body)(void)) {
    std::memset(&gGrains[i], 0, sizeof gGrains[i]);
    // 1024 words make a 4 KB stack. The vector's storage must not move later, since the next lines
    // take its address. The saved stack pointer starts four words below the end.
    gStacks[i].assign(1024, 0);
    gGrains[i].resume = reinterpret_cast<void *>(body);
    gGrains[i].savedEsp = gStacks[i].data() + gStacks[i].size() - 4;
    // The steal loop resets the stack pointer from this reserved word before each push.
    std::memcpy(reinterpret_cast<char *>(&gGrains[i]) + 0x54, &gGrains[i].savedEsp, 4);
}

void RunWorkers(uint32_t n, void (*mainBody)(void)) {
    gWorkerCount = n;
    // With two workers the mask 1 covers numbers 0 and 1. A lone worker has no one to steal from
    // and gets 0.
    gVictimMask = n > 1 ? 1 : 0;
    gReadyQueueLength = 0;
    gSleepLimit = 4;
    gSpinLimit = 1u << 26;  // thieves keep spinning between the steals
    gAwakeWorkers = static_cast<int32_t>(n);
    gWorkersStarting = static_cast<int32_t>(n);
    // RunWorkers is called twice in one process, so flags, counts and records that the first run
    // changed are set back here.
    gProgramFinished = 0;
    gLiveWorkersMask = 0;
    for (auto &c : gDoNotInterruptCount) c = 1;
    InitEndOfReadyQueueMarker();
    std::memset(&MainGrain, 0, sizeof MainGrain);
    MainGrain.resume = reinterpret_cast<void *>(mainBody);
    MainGrain.state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
    MainGrain.savedEbp = gMainStack;
    MainGrain.savedEsp = gMainStack + 512;
    MainGrain.pool = gBenchPool;
    // The main grain has to be complete by now, because the worker records are built from it.
    InitWorkerRecords(&MainGrain);
    InitWorkerNumbers();
    (void)RTSC_RunWorkerThreads();
    // The next run creates its threads anew, so this run's handles are closed here.
    for (uint32_t i = 0; i < n; ++i) CloseHandle(gWorkerThreadHandle[i]);
}

// The rate is measured by reading both clocks around a sleep: 600 million ticks in 200 million ns
// give 3.0.
double TicksPerNanosecond() {
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    const uint64_t t0 = RTSReadTimeStamp();
    Sleep(200);
    QueryPerformanceCounter(&b);
    // The time stamp is read right after the performance counter at both ends, so the two spans
    // cover nearly the same time.
    const uint64_t t1 = RTSReadTimeStamp();
    const double ns = double(b.QuadPart - a.QuadPart) * 1e9 / double(f.QuadPart);
    return double(t1 - t0) / ns;
}

void *gMainFiber, *gOtherFiber;
uint32_t gFiberRounds;
void __stdcall OtherFiber(void *) {
    // The loop must not end: a fiber function that returns ends the thread running it. Each switch
    // to this fiber goes straight back to the main one.
    for (;;) SwitchToFiber(gMainFiber);
}

double FiberPairNanoseconds(uint32_t rounds) {
    // A thread must become a fiber itself before it may switch to another.
    gMainFiber = ConvertThreadToFiber(nullptr);
    gOtherFiber = CreateFiber(65536, OtherFiber, nullptr);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    // One call here is two switches, there and back, so dividing by the rounds gives the cost of a
    // pair.
    for (uint32_t i = 0; i < rounds; ++i) SwitchToFiber(gOtherFiber);
    QueryPerformanceCounter(&b);
    // The other fiber is deleted while the main one runs, since deleting the running fiber would
    // end the thread. The main fiber then turns back into a plain thread for the steal run.
    DeleteFiber(gOtherFiber);
    ConvertFiberToThread();
    return double(b.QuadPart - a.QuadPart) * 1e9 / double(f.QuadPart) / rounds;
}

}  // namespace

int main() {
    // The rate comes first, because both grain figures are taken in time-stamp ticks and need it
    // to become nanoseconds.
    const double ticksPerNs = TicksPerNanosecond();
    constexpr uint32_t kYieldRounds = 1000000, kFiberRounds = 1000000, kStealRounds = 20000;

    PrepareGrain(0, BenchYieldLoop);
    PrepareGrain(1, BenchYieldLoop);
    gBenchGrainA = &gGrains[0];
    gBenchGrainB = &gGrains[1];
    gBenchRounds = kYieldRounds;
    RunWorkers(1, BenchMainYield);
    // Each round of the loop is one yield of each grain: one round trip.
    const double yieldNs = double(gBenchEnd - gBenchStart) / ticksPerNs / kYieldRounds;

    const double fiberNs = FiberPairNanoseconds(kFiberRounds);

    PrepareGrain(2, nullptr);
    gBenchStealGrain = &gGrains[2];
    // This total is a sum over all rounds, so it starts at 0 and is divided by the 20000 steals
    // afterwards.
    gBenchStealTotal = 0;
    gBenchRounds = kStealRounds;
    RunWorkers(2, BenchMainSteal);
    const double stealNs = double(gBenchStealTotal) / ticksPerNs / kStealRounds;

    std::printf("time stamp: %.3f ticks/ns\n", ticksPerNs);
    // The ratio prints as 0.00 if the fiber time isn't above zero, which avoids a division by
    // zero.
    std::printf("RTSYield round trip (2 grains, 1 worker): %8.1f ns/op  ratio to fiber pair %.2f\n",
                yieldNs, fiberNs > 0 ? yieldNs / fiberNs : 0.0);
    std::printf("SwitchToFiber pair:                       %8.1f ns/op\n", fiberNs);
    std::printf("queue to start on an idle thief:          %8.1f ns/op  ratio to fiber pair %.2f\n",
                stealNs, fiberNs > 0 ? stealNs / fiberNs : 0.0);
    return 0;
}
