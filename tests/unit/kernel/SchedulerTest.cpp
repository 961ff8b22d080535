// Runs the real worker threads and scheduler with assembly test grains in place of a
// compiled program: stealing, yield, the exit rule, and the ready-queue macros.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSWorkers.h"
#include "support/RegisterCall.h"

extern "C" {
extern uint32_t gTestGrainCount, gTestDone, gTestSequence, gTestWaitGaveUp, gTestLogLength;
extern uint32_t gTestYieldRounds;
extern int32_t gTestMainWorker;
extern GrainRecord *gTestGrains;
extern GrainRecord *gTestLog[1024];
void TestMainQueueAndWait(void);
void TestMainQueueOnly(void);
void TestMainEnd(void);
void TestGrainRecordRun(void);
void TestGrainYieldLoop(void);
void TestGrainExitThread(void);
extern GrainRecord *gRaceGrain;
extern uint32_t gRaceRounds, gRaceNormalRuns, gRaceDivertedRuns;
extern void *gRaceStackTop;
void TestMainDispatchRace(void);
void TestRaceNormal(void);
void TestRaceDiverted(void);
void TestRuleABody(void);
void TestRuleBBody(void);
void TestClaimPairBody(void);
void TestChildEndsBody(void);
}

namespace {

// 1 when the macro body took its branch (left at exit 2 of the harness).
int RunMacroBody(void (*body)(void), uint32_t edx, uint32_t esi = 0, uint32_t edi = 0) {
  RegisterCall call{};
  call.routine = reinterpret_cast<const void *>(body);
  call.edx = edx;
  call.esi = esi;
  call.edi = edi;
  RunRegisterCall(&call);
  return call.exit == kExit2;
}
// 1 when the policy queues the child.
int TestRuleA(WorkerRecord *r) { return RunMacroBody(TestRuleABody, reinterpret_cast<uint32_t>(r)); }
int TestRuleB(WorkerRecord *r) { return RunMacroBody(TestRuleBBody, reinterpret_cast<uint32_t>(r)); }
// 1 when the claim succeeded.
int TestClaimPair(GrainRecord *g, uint32_t expected) {
  return RunMacroBody(TestClaimPairBody, 0, reinterpret_cast<uint32_t>(g), expected);
}
// 1 when the ending child was the last.
int TestChildEnds(GrainRecord *g) { return RunMacroBody(TestChildEndsBody, reinterpret_cast<uint32_t>(g)); }

// What a test grain's record holds after it ran (reserved words of the record).
struct TestMarks {
    int32_t ranOn;
    uint32_t runs;
    uint32_t sequence;
    uint32_t finishedSeen;
};
TestMarks MarksOf(const GrainRecord &g) {
    TestMarks m;
    std::memcpy(&m, reinterpret_cast<const char *>(&g) + 0x54, sizeof m);
    return m;
}

constexpr size_t kStackBytes = 2048;

// Grain records and their stacks, one block each.
struct TestGrains {
    std::vector<GrainRecord> records;
    std::vector<std::vector<uint32_t>> stacks;
    TestGrains(size_t n, void (*body)(void)) : records(n), stacks(n) {
        for (size_t i = 0; i < n; ++i) {
            std::memset(&records[i], 0, sizeof records[i]);
            stacks[i].assign(kStackBytes / 4, 0);
            records[i].resume = reinterpret_cast<void *>(body);
            records[i].savedEsp = stacks[i].data() + stacks[i].size() - 4;
            records[i].state = GRAIN_UNBORN;
        }
        gTestGrains = records.data();
        gTestGrainCount = static_cast<uint32_t>(n);
    }
};

alignas(2048) uint32_t gMainStack[512];
alignas(64) void *gTestPool[16] = {&gTestPool};

// Start n workers with the main grain resuming at mainBody, and wait for all of them.
int32_t gRunResult;
void RunWorkers(uint32_t n, void (*mainBody)(void), uint32_t pending = 0) {
    gWorkerCount = n;
    gVictimMask = 0;
    while (n > 1 && gVictimMask < n - 1) gVictimMask = gVictimMask * 2 + 1;
    gReadyQueueLength = 0;
    gSleepLimit = 8;
    gSpinLimit = 2000;
    gAwakeWorkers = static_cast<int32_t>(n);
    gWorkersStarting = static_cast<int32_t>(n);
    gProgramFinished = 0;
    gPendingForeignCompletions = static_cast<int32_t>(pending);
    gLiveWorkersMask = 0;
    gTestDone = gTestSequence = gTestWaitGaveUp = gTestLogLength = 0;
    gTestMainWorker = -1;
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
    gRunResult = RTSC_RunWorkerThreads();
}

void CloseWorkerHandles() {
    for (uint32_t i = 0; i < gWorkerCount; ++i) CloseHandle(gWorkerThreadHandle[i]);
}

// Every worker ended through the scheduler's exit and left the world cleanly.
void ExpectCleanEnd(uint32_t n) {
    EXPECT_EQ(gRunResult, -1);
    EXPECT_EQ(RTSC_FirstAbnormalWorker(), -1);
    EXPECT_EQ(gLiveWorkersMask, 0u);
    EXPECT_EQ(gAwakeWorkers, 0);
    EXPECT_EQ(MainGrain.state, static_cast<uintptr_t>(GRAIN_DEAD));
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(gWorkerRecords[i].head, nullptr) << "worker " << i;
        EXPECT_NE(gDoNotInterruptCount[i], 0) << "worker " << i;
    }
    CloseWorkerHandles();
}

class WorkerCounts : public ::testing::TestWithParam<uint32_t> {};

// Many grains queued on the main grain's worker while it stays busy: only thieves can run
// them, each exactly once, and the last worker ends after main is done.
TEST_P(WorkerCounts, IdleWorkersStealQueuedGrains) {
    const uint32_t n = GetParam();
    TestGrains grains(200, TestGrainRecordRun);
    const uint32_t stealsBefore = gSteals;
    RunWorkers(n, TestMainQueueAndWait);
    ExpectCleanEnd(n);
    EXPECT_EQ(gTestWaitGaveUp, 0u);
    EXPECT_EQ(gTestDone, 200u);
    ASSERT_GE(gTestMainWorker, 0);
    for (size_t i = 0; i < grains.records.size(); ++i) {
        const TestMarks m = MarksOf(grains.records[i]);
        EXPECT_EQ(m.runs, 1u) << "grain " << i;
        EXPECT_GE(m.ranOn, 0) << "grain " << i << " dispatched inconsistently";
        EXPECT_LT(m.ranOn, static_cast<int32_t>(n));
        if (n > 1) EXPECT_NE(m.ranOn, gTestMainWorker) << "grain " << i;
        EXPECT_EQ(grains.records[i].state, static_cast<uintptr_t>(GRAIN_DEAD));
    }
    if (n > 1) EXPECT_GE(gSteals - stealsBefore, 200u);
    if (n == 2) {
        // One thief takes the oldest grain first: the run order is the queueing order.
        for (size_t i = 0; i < grains.records.size(); ++i)
            EXPECT_EQ(MarksOf(grains.records[i]).sequence, i) << "grain " << i;
    }
}

// A native thread owes a completion: the workers stay until it has queued its grain, and
// the grain runs although main has long finished.
TEST_P(WorkerCounts, PendingCompletionKeepsWorkersUntilDelivered) {
    const uint32_t n = GetParam();
    TestGrains grains(1, TestGrainRecordRun);
    GrainRecord &late = grains.records[0];
    gProgramFinished = 0;  // the helper must not see the flag of the run before this one
    std::thread helper([&late] {
        while (!gProgramFinished) Sleep(1);
        Sleep(30);  // let the workers reach their sleep phase
        WorkerRecord &r = gWorkerRecords[0];
        // Push at the head of worker 0's queue from outside: steal lock, then queue lock.
        while (InterlockedExchange(reinterpret_cast<volatile LONG *>(&r.stealLock), 0) == 0)
            YieldProcessor();
        while (InterlockedExchange(reinterpret_cast<volatile LONG *>(&r.queueLock), 0) == 0)
            YieldProcessor();
        r.length = r.length + 1;
        if (r.head == nullptr) {
            late.state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
            r.tail = &late;
        } else {
            late.state = reinterpret_cast<uintptr_t>(r.head);
            r.head->backLink = &late;
        }
        gReadyWorkersMask = gReadyWorkersMask | 1u;
        r.head = &late;
        r.queueLock = QUEUE_LOCK_RELEASED;
        r.stealLock = QUEUE_LOCK_RELEASED;
        InterlockedDecrement(reinterpret_cast<volatile LONG *>(&gPendingForeignCompletions));
    });
    gTestGrainCount = 0;  // main queues nothing itself
    RunWorkers(n, TestMainQueueOnly, 1);
    helper.join();
    ExpectCleanEnd(n);
    const TestMarks m = MarksOf(late);
    EXPECT_EQ(m.runs, 1u);
    EXPECT_EQ(m.finishedSeen, 1u);
    EXPECT_GE(m.ranOn, 0);
    EXPECT_EQ(gPendingForeignCompletions, 0);
}

// Main returns at once: every worker ends, none before main has run.
TEST_P(WorkerCounts, WorkersEndAfterMainReturns) {
    const uint32_t n = GetParam();
    RunWorkers(n, TestMainEnd);
    ExpectCleanEnd(n);
    EXPECT_GE(gTestMainWorker, 0);
    EXPECT_LT(gTestMainWorker, static_cast<int32_t>(n));
    EXPECT_EQ(gProgramFinished, 1);
}


// On one worker, two grains that yield take turns; the last one left yields into itself.
TEST(Yield, TwoGrainsAlternateOnOneWorker) {
    TestGrains grains(2, TestGrainYieldLoop);
    gTestYieldRounds = 50;
    RunWorkers(1, TestMainQueueOnly);
    ExpectCleanEnd(1);
    ASSERT_EQ(gTestLogLength, 100u);
    // The grain queued last runs first, then they alternate.
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(gTestLog[i], &grains.records[1 - i % 2]) << "entry " << i;
}

TEST(Yield, AloneReturnsAtOnce) {
    TestGrains grains(1, TestGrainYieldLoop);
    gTestYieldRounds = 20;
    RunWorkers(1, TestMainQueueOnly);
    ExpectCleanEnd(1);
    EXPECT_EQ(gTestLogLength, 20u);
    EXPECT_EQ(MarksOf(grains.records[0]).runs, 1u);
}

// Yield with grains in the deque: the deque moves to the list's tail with its order kept, so
// the grains take turns newest first. With more grains than deque slots the newest lie in the
// list and the first to run is the list's head.
TEST(Yield, GrainsOfTheDequeTakeTurnsNewestFirst) {
    struct Case {
        uint32_t grains, rounds;
    };
    for (const Case c : {Case{3, 4}, Case{DEQUE_SLOTS + 2, 2}}) {
        SCOPED_TRACE(c.grains);
        TestGrains grains(c.grains, TestGrainYieldLoop);
        gTestYieldRounds = c.rounds;
        RunWorkers(1, TestMainQueueOnly);
        ExpectCleanEnd(1);
        ASSERT_EQ(gTestLogLength, c.grains * c.rounds);
        for (uint32_t i = 0; i < gTestLogLength; ++i)
            ASSERT_EQ(gTestLog[i], &grains.records[c.grains - 1 - i % c.grains]) << "entry " << i;
        EXPECT_EQ(gWorkerRecords[0].dequeTop, gWorkerRecords[0].dequeBottom);
    }
}

// One worker runs what it queued newest first: the list's head before the deque, the deque's
// top before the older grains below it.
TEST(OwnQueue, NewestFirstAcrossTheListAndTheDeque) {
    for (uint32_t n : {5u, uint32_t(DEQUE_SLOTS), uint32_t(DEQUE_SLOTS + 3)}) {
        SCOPED_TRACE(n);
        TestGrains grains(n, TestGrainRecordRun);
        RunWorkers(1, TestMainQueueOnly);
        ExpectCleanEnd(1);
        EXPECT_EQ(gTestDone, n);
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(MarksOf(grains.records[i]).sequence, n - 1 - i) << "grain " << i;
    }
}

// The scheduler entered on the test's thread as worker `self`, over worker 0's queue of three
// grains in the deque and two in the list: the owner takes the list's head, then the deque's
// top; a thief takes the deque's bottom, then the list's tail. Each grain is claimed for the
// worker that runs it.
TEST(ReadyQueue, OwnerAndThiefTakeFromOppositeEnds) {
    struct Case {
        const char *what;
        uint32_t self;
        int order[5];  // indices into {d0, d1, d2 (deque, bottom to top), l0 (list head), l1}
    };
    const Case cases[] = {
        {"owner", 0, {3, 4, 2, 1, 0}},
        {"thief", 1, {0, 1, 2, 4, 3}},
    };
    void *saved[3] = {TlsGetValue(TLS_INDEX_THREADID), TlsGetValue(TLS_INDEX_GCB), TlsGetValue(TLS_INDEX_LOCAL_READYQ)};
    const uint32_t savedReady = gReadyWorkersMask, savedVictims = gVictimMask, savedCount = gWorkerCount;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestGrains grains(5, RegisterCallExit2);
        GrainRecord *g = grains.records.data();
        gWorkerCount = 2;
        gVictimMask = 1;
        InitWorkerRecords(&MainGrain);
        WorkerRecord &r = gWorkerRecords[0];
        for (uint32_t i = 0; i < 3; ++i) {
            r.dequeSlots[(DEQUE_SLOTS - 1 + i) & DEQUE_MASK] = &g[i];  // indices past the slots' end
            g[i].state = reinterpret_cast<uintptr_t>(&r.dequeSlots[(DEQUE_SLOTS - 1 + i) & DEQUE_MASK]);
        }
        r.dequeBottom = DEQUE_SLOTS - 1;
        r.dequeTop = DEQUE_SLOTS + 2;
        r.head = &g[3];
        r.tail = &g[4];
        g[3].state = reinterpret_cast<uintptr_t>(&g[4]);
        g[4].backLink = &g[3];
        g[4].state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
        r.length = 2;
        gReadyWorkersMask = 1;
        TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(uintptr_t(c.self)));
        TlsSetValue(TLS_INDEX_LOCAL_READYQ, &gWorkerRecords[c.self]);
        const uint32_t stealsBefore = gSteals;
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(k);
            RegisterCall call{};
            call.routine = reinterpret_cast<const void *>(&RTSGetReadyGranule);
            call.ebx = reinterpret_cast<uint32_t>(&IdleGrain);
            call.flags = kSetGrainSlot | kNativeStack;
            RunRegisterCall(&call);
            GrainRecord *want = &g[c.order[k]];
            ASSERT_EQ(call.exit, kExit2);
            EXPECT_EQ(call.ebxOut, reinterpret_cast<uint32_t>(want));
            EXPECT_EQ(call.grainSlotOut, reinterpret_cast<uint32_t>(want));
            EXPECT_EQ(want->state, c.self);
        }
        EXPECT_EQ(r.dequeTop, r.dequeBottom);
        EXPECT_EQ(r.head, nullptr);
        EXPECT_EQ(r.length, 0);
        // The owner's pops of its deque leave its ready bit set; the next look at the empty
        // queue clears it.
        // A thief that empties the queue clears the bit.
        EXPECT_EQ(gReadyWorkersMask & 1, c.self == 0 ? 1u : 0u);
        EXPECT_EQ(gSteals - stealsBefore, c.self == 0 ? 0u : 5u);
    }
    TlsSetValue(TLS_INDEX_THREADID, saved[0]);
    TlsSetValue(TLS_INDEX_GCB, saved[1]);
    TlsSetValue(TLS_INDEX_LOCAL_READYQ, saved[2]);
    gReadyWorkersMask = savedReady;
    gVictimMask = savedVictims;
    gWorkerCount = savedCount;
    InitWorkerRecords(&MainGrain);
}

// A grain waiting in a queue may get a new resume address by an 8-byte compare-exchange of
// {resume address, link}, as a doomer does. Every such exchange that succeeds must be the
// address the grain is then dispatched at, however it races with the dispatch.
TEST(Dispatch, ResumeAddressDivertedInQueueIsNeverLost) {
    TestGrains grains(1, TestRaceNormal);
    gRaceGrain = &grains.records[0];
    gRaceStackTop = grains.records[0].savedEsp;
    gRaceRounds = 200000;
    gRaceNormalRuns = gRaceDivertedRuns = 0;
    volatile bool stop = false;
    uint32_t diverted = 0;
    std::thread doomer([&] {
        GrainRecord *g = gRaceGrain;
        auto *pair = reinterpret_cast<volatile long long *>(&g->resume);
        const auto normal = reinterpret_cast<uintptr_t>(&TestRaceNormal);
        const auto divert = reinterpret_cast<uintptr_t>(&TestRaceDiverted);
        while (!stop) {
            const uintptr_t link = g->state;
            if (link <= GRAIN_STATE_LAST) continue;
            const long long expected = static_cast<long long>(normal | (uint64_t(link) << 32));
            const long long wanted = static_cast<long long>(divert | (uint64_t(link) << 32));
            if (InterlockedCompareExchange64(pair, wanted, expected) == expected) ++diverted;
        }
    });
    gTestGrainCount = 0;
    RunWorkers(1, TestMainDispatchRace);
    stop = true;
    doomer.join();
    ExpectCleanEnd(1);
    EXPECT_EQ(gRaceNormalRuns + gRaceDivertedRuns, 200000u);
    EXPECT_EQ(gRaceDivertedRuns, diverted);
}

// A worker thread that ends other than through the scheduler is noticed as soon as it ends,
// although the other workers, which count it awake, never end by themselves.
TEST_P(WorkerCounts, ThreadEndedOutsideSchedulerIsReported) {
    const uint32_t n = GetParam();
    TestGrains grains(1, TestGrainExitThread);
    RunWorkers(n, TestMainQueueOnly);
    const int32_t killed = MarksOf(grains.records[0]).ranOn;
    EXPECT_EQ(gRunResult, killed);
    // Let the others end: the killed worker no longer counts as awake or live.
    InterlockedDecrement(reinterpret_cast<volatile LONG *>(&gAwakeWorkers));
    InterlockedAnd(reinterpret_cast<volatile LONG *>(&gLiveWorkersMask), ~(1L << killed));
    gWorkerAlive[killed] = 0;
    WaitForMultipleObjects(n, reinterpret_cast<HANDLE *>(gWorkerThreadHandle), TRUE, INFINITE);
    for (uint32_t i = 0; i < n; ++i) {
        DWORD code = 0;
        GetExitCodeThread(gWorkerThreadHandle[i], &code);
        EXPECT_EQ(code, static_cast<DWORD>(static_cast<int32_t>(i) == killed ? 3 : 0));
    }
    CloseWorkerHandles();
}

INSTANTIATE_TEST_SUITE_P(Scheduler, WorkerCounts, ::testing::Values(1u, 2u, 4u, 15u));

// The static records as the worker start builds them.
TEST(StartRecords, MarkerAndMainGrain) {
    InitEndOfReadyQueueMarker();
    const GrainRecord &m = EndOfReadyQueueMarker;
    EXPECT_EQ(m.resume, reinterpret_cast<void *>(&RTSEndOfReadyQueueMarkerFailure));
    EXPECT_EQ(m.state, static_cast<uintptr_t>(-1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.savedEsp), reinterpret_cast<uintptr_t>(&m) - 0x40);
    EXPECT_EQ(m.savedEbp, nullptr);
    EXPECT_EQ(m.pool, nullptr);
    EXPECT_EQ(m.abortWord, 0u);
    EXPECT_EQ(m.backLink, reinterpret_cast<GrainRecord *>(-1));

    InitMainGrain();
    const GrainRecord &g = MainGrain;
    const auto block = reinterpret_cast<uintptr_t>(gMainStackBlockStart);
    EXPECT_EQ(block % MAIN_STACK_BLOCK_SIZE, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(gMainStackBlockEnd), block + MAIN_STACK_BLOCK_SIZE);
    EXPECT_EQ(*static_cast<uint32_t *>(gMainStackBlockStart), static_cast<uint32_t>(BOTTOM_FRAME_MARK));
    EXPECT_EQ(g.resume, reinterpret_cast<void *>(&RTSCallMain));
    EXPECT_EQ(g.state, reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker));
    EXPECT_EQ(g.savedEsp, gMainStackBlockEnd);
    EXPECT_EQ(g.savedEbp, gMainStackBlockStart);
    EXPECT_EQ(g.pool, static_cast<void *>(&gGeneralPool));
    EXPECT_EQ(g.abortWord, 0u);
    EXPECT_EQ(g.exception, reinterpret_cast<void *>(-1));  // no exception ended it
}

// Worker 0 starts with the main grain queued; the length words count against the threshold.
TEST(StartRecords, WorkerRecordsForEachQueueThreshold) {
    const int32_t savedLength = gReadyQueueLength;
    for (int32_t threshold : {0, 1, 8, 30}) {
        gReadyQueueLength = threshold;
        InitWorkerRecords(&MainGrain);
        EXPECT_EQ(gReadyWorkersMask, 1u);
        for (uint32_t i = 0; i < MAX_WORKERS; ++i) {
            const WorkerRecord &r = gWorkerRecords[i];
            EXPECT_EQ(r.head, i == 0 ? &MainGrain : nullptr) << i;
            EXPECT_EQ(r.tail, r.head) << i;
            EXPECT_EQ(r.length, (i == 0 ? 1 : 0) - threshold) << i;
            EXPECT_EQ(r.index, i);
            EXPECT_EQ(r.bit, 1u << i);
            EXPECT_EQ(r.notbit, ~(1u << i));
            EXPECT_EQ(r.zero0, 0u);
            EXPECT_EQ(r.zero1, 0u);
            EXPECT_NE(r.queueLock, QUEUE_LOCK_HELD);
            EXPECT_NE(r.stealLock, QUEUE_LOCK_HELD);
        }
    }
    gReadyQueueLength = savedLength;
}

// Fork policy: rule A queues when the queue is short or no worker is idle; rule B only when
// both hold.
TEST(ForkPolicy, RulesAAndB) {
    struct Case {
        int32_t length;
        uint32_t ready, live;
        int ruleA, ruleB;
    };
    const Case cases[] = {
        {-1, 0x0, 0x3, 1, 0},  // short queue, worker 1 idle
        {-1, 0x2, 0x3, 1, 1},  // short queue, no idle worker
        {0, 0x2, 0x3, 1, 0},   // long queue, no idle worker
        {0, 0x0, 0x3, 0, 0},   // long queue, worker 1 idle
        {2, 0x6, 0x7, 1, 0},   // long queue, all others busy
        {-3, 0x4, 0x7, 1, 0},  // short queue, worker 1 idle of three
        {5, 0x1, 0x1, 1, 0},   // one worker: never an idle one
    };
    WorkerRecord r{};
    r.bit = 1;
    r.notbit = ~1u;
    const uint32_t savedReady = gReadyWorkersMask, savedLive = gLiveWorkersMask;
    for (const Case &c : cases) {
        r.length = c.length;
        gReadyWorkersMask = c.ready;
        gLiveWorkersMask = c.live;
        EXPECT_EQ(TestRuleA(&r), c.ruleA) << c.length << " " << c.ready << " " << c.live;
        EXPECT_EQ(TestRuleB(&r), c.ruleB) << c.length << " " << c.ready << " " << c.live;
    }
    gReadyWorkersMask = savedReady;
    gLiveWorkersMask = savedLive;
}

// The claim takes {state, count} together and only from the expected state.
TEST(GrainPair, ClaimAndChildEnd) {
    GrainRecord g{};
    struct Case {
        uint32_t state;
        int32_t count;
        uint32_t expected;
        int claimed;
        uint32_t stateAfter;
        int32_t countAfter;
    };
    const Case cases[] = {
        {GRAIN_WAITING_FOR_CHILDREN, 3, GRAIN_WAITING_FOR_CHILDREN, 1, GRAIN_CLAIMED, 4},
        {GRAIN_BLOCKED_ON_EVENTS, 1, GRAIN_BLOCKED_ON_EVENTS, 1, GRAIN_CLAIMED, 2},
        {GRAIN_BLOCKED_ON_EVENTS, 1, GRAIN_WAITING_FOR_CHILDREN, 0, GRAIN_BLOCKED_ON_EVENTS, 1},
        {GRAIN_CLAIMED, 2, GRAIN_WAITING_FOR_CHILDREN, 0, GRAIN_CLAIMED, 2},
    };
    for (const Case &c : cases) {
        g.state = c.state;
        g.liveChildren = c.count;
        EXPECT_EQ(TestClaimPair(&g, c.expected), c.claimed) << c.state;
        EXPECT_EQ(g.state, c.stateAfter);
        EXPECT_EQ(g.liveChildren, c.countAfter);
    }
    g.liveChildren = 2;
    EXPECT_EQ(TestChildEnds(&g), 0);
    EXPECT_EQ(TestChildEnds(&g), 1);
    EXPECT_EQ(g.liveChildren, 0);
}

}  // namespace
