// The fork, die and partial-order routines on one worker of the test's own: what each writes
// in the records, the queue and the count, and where it continues.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include "ForkHarness.h"
#include "RTSRecords.h"

extern "C" {
void RTSForkOnlyStaticGranule();
void RTSPOForkOnlyStaticGranule();
void RTSForkFirstStaticGranule();
void RTSForkNthStaticGranule();
void RTSForkLastStaticGranule();
void RTSForkConcurrentLastStaticGranule();
void RTSForkConcurrentFirstStaticGranule();
void RTSForkConcurrentNthStaticGranule();
void RTSParallelStaticGranuleDie();
void RTSConcurrentStaticGranuleDie();
void RTSPOSignalFollower();
void RTSPOSignalFollowerReady();
void RTSPOSignalFollowerLast();
}

namespace {

constexpr uint32_t kFrameEbp = 0x7000;  // the parent's activation record (never dereferenced)
constexpr uint32_t kUntouched = 0xDEADBEEF;
const uint32_t kQueued = reinterpret_cast<uint32_t>(&EndOfReadyQueueMarker);

enum Policy { kQueuePolicy, kRunPolicy, kOneWorker };
// What the own queue holds before a push: nothing, a grain in the list, a deque with room for
// one more, a full deque.
enum Shape { kEmptyQueue, kListBusy, kDequeAlmostFull, kDequeFull };

struct World {
    alignas(256) WorkerRecord worker;
    alignas(DEQUE_BYTES) GrainRecord *volatile deque[DEQUE_SLOTS];
    alignas(64) GrainRecord parent;
    alignas(64) GrainRecord signaller;
    alignas(64) GrainRecord sentinel;
    alignas(64) GrainRecord child;
    alignas(64) GrainRecord follower;
    uint32_t parentWord;
    uint32_t stack[256];
    uint32_t sentinelStack[64];
};

class StaticForks : public ::testing::Test {
protected:
    World w;
    void *savedSlot59, *savedSlot62, *savedSlot63;
    uint32_t savedReady, savedLive;

    void SetUp() override {
        memset(&w, 0, sizeof w);
        savedSlot59 = TlsGetValue(TLS_INDEX_THREADID);
        savedSlot62 = TlsGetValue(TLS_INDEX_GCB);
        savedSlot63 = TlsGetValue(TLS_INDEX_LOCAL_READYQ);
        savedReady = gReadyWorkersMask;
        savedLive = gLiveWorkersMask;
        TlsSetValue(TLS_INDEX_THREADID, nullptr);  // worker 0
        TlsSetValue(TLS_INDEX_LOCAL_READYQ, &w.worker);
        w.worker.index = 0;
        w.worker.bit = 1;
        w.worker.notbit = ~1u;
        w.worker.queueLock = QUEUE_LOCK_INITIAL;
        w.worker.stealLock = QUEUE_LOCK_INITIAL;
        w.worker.dequeSlots = w.deque;
        w.parent.state = 0;
        w.parentWord = kUntouched;
        for (GrainRecord *g : {&w.child, &w.follower}) {
            g->abortWord = 0x555;
            g->savedEbp = reinterpret_cast<void *>(kFrameEbp);
        }
    }
    void TearDown() override {
        TlsSetValue(TLS_INDEX_THREADID, savedSlot59);
        TlsSetValue(TLS_INDEX_GCB, savedSlot62);
        TlsSetValue(TLS_INDEX_LOCAL_READYQ, savedSlot63);
        gReadyWorkersMask = savedReady;
        gLiveWorkersMask = savedLive;
    }
    void SetPolicy(Policy p) {
        // Queue: the own queue is short. Run: the queue is long enough and another live worker
        // is idle. One worker: every other live worker is busy, trivially.
        w.worker.length = p == kQueuePolicy ? -1 : 0;
        gReadyWorkersMask = 0;
        gLiveWorkersMask = p == kOneWorker ? 1 : 3;
    }
    // A grain in the queue that the scheduler dispatches when a die enters it.
    void QueueSentinel() {
        w.sentinel.resume = reinterpret_cast<void *>(&SchedulerReached);
        w.sentinel.savedEsp = &w.sentinelStack[64];
        w.sentinel.state = kQueued;
        w.worker.head = w.worker.tail = &w.sentinel;
        w.worker.length += 1;
        gReadyWorkersMask |= 1;
    }
    Scene Call(const void *routine, GrainRecord *self, GrainRecord *record, uint32_t eax = 0) {
        Scene s{};
        s.routine = routine;
        s.grain = self;
        s.ebp = kFrameEbp;
        s.stackTop = &w.stack[256];
        s.ecx = reinterpret_cast<uint32_t>(record);
        s.esi = reinterpret_cast<uint32_t>(&w.parentWord);
        s.edi = reinterpret_cast<uint32_t>(&ChildStart);
        s.eax = eax;
        RunScene(&s);
        return s;
    }
    uint32_t Addr(const void *p) { return reinterpret_cast<uint32_t>(p); }
    uint32_t Slot(uint32_t i) { return reinterpret_cast<uint32_t>(&w.deque[i & DEQUE_MASK]); }
    uint32_t DequeSize() { return w.worker.dequeTop - w.worker.dequeBottom; }
    // Grain g as the owner's push leaves it at index i of the deque.
    void PlaceInDeque(GrainRecord *g, uint32_t i) {
        w.deque[i & DEQUE_MASK] = g;
        g->state = Slot(i);
    }
    void ShapeQueue(Shape shape) {
        if (shape == kListBusy) QueueSentinel();
        if (shape != kDequeAlmostFull && shape != kDequeFull) return;
        // The indices run past the end of the slots: they count without bound.
        w.worker.dequeBottom = 7;
        w.worker.dequeTop = 7 + (shape == kDequeFull ? DEQUE_SLOTS : DEQUE_SLOTS - 1);
        for (uint32_t i = w.worker.dequeBottom; i != w.worker.dequeTop; ++i) PlaceInDeque(&w.sentinel, i);
        gReadyWorkersMask = gReadyWorkersMask | 1;
    }
    // A push with the list empty: g is the deque's new top, the list and its length unchanged.
    void ExpectDequeTop(GrainRecord *g, uint32_t topBefore, int32_t lengthBefore) {
        EXPECT_EQ(w.worker.dequeTop, topBefore + 1);
        EXPECT_EQ(w.deque[topBefore & DEQUE_MASK], g);
        EXPECT_EQ(g->state, Slot(topBefore));
        EXPECT_EQ(w.worker.head, nullptr);
        EXPECT_EQ(w.worker.length, lengthBefore);
        EXPECT_EQ(gReadyWorkersMask & 1, 1u);
    }

    void ExpectRan(const Scene &s, GrainRecord *g) {
        EXPECT_EQ(s.outcome, kChildStarted);
        EXPECT_EQ(s.ebxAt, Addr(g));
        EXPECT_EQ(s.espAt, Addr(g));  // the record is the child's initial stack pointer
        EXPECT_EQ(s.ebpAt, kFrameEbp);
        EXPECT_EQ(s.gcbAt, Addr(g));
        EXPECT_EQ(g->state, 0u);  // running on worker 0
        EXPECT_EQ(g->abortWord, 0u);
    }
    // Where the owner's push of g went: the deque's top with the list empty and room in the
    // deque, else the list's head.
    void ExpectPushed(GrainRecord *g, Shape shape, uint32_t topBefore, int32_t lengthBefore) {
        if (shape == kEmptyQueue || shape == kDequeAlmostFull) {
            ExpectDequeTop(g, topBefore, lengthBefore);
            return;
        }
        EXPECT_EQ(w.worker.dequeTop, topBefore);
        EXPECT_EQ(w.worker.head, g);
        EXPECT_EQ(w.worker.length, lengthBefore + 1);
        EXPECT_EQ(gReadyWorkersMask & 1, 1u);
        if (shape == kListBusy) {
            EXPECT_EQ(g->state, Addr(&w.sentinel));
            EXPECT_EQ(w.sentinel.backLink, g);
            EXPECT_EQ(w.worker.tail, &w.sentinel);
        } else {
            EXPECT_EQ(g->state, kQueued);
            EXPECT_EQ(w.worker.tail, g);
        }
    }
    void ExpectQueuedChild(const Scene &s, GrainRecord *g, const void *start, int32_t lengthBefore,
                           Shape shape = kEmptyQueue, uint32_t topBefore = 0) {
        EXPECT_EQ(s.outcome, kReturned);
        EXPECT_EQ(s.esiAt, Addr(&w.parentWord));
        ExpectPushed(g, shape, topBefore, lengthBefore);
        EXPECT_EQ(g->resume, start);
        EXPECT_EQ(g->savedEsp, g);
        EXPECT_EQ(g->savedEbp, reinterpret_cast<void *>(kFrameEbp));
        EXPECT_EQ(g->abortWord, 0u);
    }
    void ExpectParentSaved(GrainRecord *g, const void *resume) {
        EXPECT_EQ(g->resume, resume);
        EXPECT_EQ(g->savedEsp, &w.stack[256]);
        EXPECT_EQ(g->savedEbp, reinterpret_cast<void *>(kFrameEbp));
    }
};

// ---- Forks ------------------------------------------------------------------------------

struct ForkCase {
    const char *what;
    const void *routine;
    Policy policy;
    int32_t countBefore, countAfter;
    bool writesParentWord;
    enum { kParentWaits, kParentQueued, kChildQueued } result;
    Shape shape = kEmptyQueue;
};

TEST_F(StaticForks, ForkRoutines) {
    const ForkCase cases[] = {
        {"only", (const void *)RTSForkOnlyStaticGranule, kQueuePolicy, 7, 1, true, ForkCase::kParentWaits},
        {"partial-order start", (const void *)RTSPOForkOnlyStaticGranule, kQueuePolicy, 7, 1, true, ForkCase::kParentWaits},
        {"last", (const void *)RTSForkLastStaticGranule, kQueuePolicy, 5, 5, false, ForkCase::kParentWaits},
        {"concurrent last", (const void *)RTSForkConcurrentLastStaticGranule, kRunPolicy, 5, 5, false, ForkCase::kParentWaits},
        {"first, queue short", (const void *)RTSForkFirstStaticGranule, kQueuePolicy, 9, 2, true, ForkCase::kChildQueued},
        {"first, a worker idle", (const void *)RTSForkFirstStaticGranule, kRunPolicy, 9, 2, true, ForkCase::kParentQueued},
        {"first, one worker", (const void *)RTSForkFirstStaticGranule, kOneWorker, 9, 2, true, ForkCase::kChildQueued},
        {"nth, queue short", (const void *)RTSForkNthStaticGranule, kQueuePolicy, 3, 4, false, ForkCase::kChildQueued},
        {"nth, a worker idle", (const void *)RTSForkNthStaticGranule, kRunPolicy, 3, 4, false, ForkCase::kParentQueued},
        {"concurrent first, a worker idle", (const void *)RTSForkConcurrentFirstStaticGranule, kRunPolicy, 9, 2, true, ForkCase::kChildQueued},
        {"concurrent nth, a worker idle", (const void *)RTSForkConcurrentNthStaticGranule, kRunPolicy, 3, 4, false, ForkCase::kChildQueued},
        {"first, a worker idle, list busy", (const void *)RTSForkFirstStaticGranule, kRunPolicy, 9, 2, true, ForkCase::kParentQueued, kListBusy},
        {"first, one worker, list busy", (const void *)RTSForkFirstStaticGranule, kOneWorker, 9, 2, true, ForkCase::kChildQueued, kListBusy},
        {"nth, a worker idle, room for one", (const void *)RTSForkNthStaticGranule, kRunPolicy, 3, 4, false, ForkCase::kParentQueued, kDequeAlmostFull},
        {"nth, a worker idle, deque full", (const void *)RTSForkNthStaticGranule, kRunPolicy, 3, 4, false, ForkCase::kParentQueued, kDequeFull},
        {"first, one worker, deque full", (const void *)RTSForkFirstStaticGranule, kOneWorker, 9, 2, true, ForkCase::kChildQueued, kDequeFull},
    };
    for (const ForkCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetPolicy(c.policy);
        ShapeQueue(c.shape);
        w.parent.liveChildren = c.countBefore;
        int32_t lengthBefore = w.worker.length;
        uint32_t topBefore = w.worker.dequeTop;
        Scene s = Call(c.routine, &w.parent, &w.child);
        EXPECT_EQ(w.parent.liveChildren, c.countAfter);
        EXPECT_EQ(w.parentWord, c.writesParentWord ? Addr(&w.parent) : kUntouched);
        switch (c.result) {
        case ForkCase::kParentWaits:
            ExpectRan(s, &w.child);
            EXPECT_EQ(w.parent.state, uint32_t(GRAIN_WAITING_FOR_CHILDREN));
            ExpectParentSaved(&w.parent, (const void *)ForkReturnPoint);
            EXPECT_EQ(w.worker.head, nullptr);
            EXPECT_EQ(DequeSize(), 0u);
            break;
        case ForkCase::kParentQueued:
            ExpectRan(s, &w.child);
            ExpectPushed(&w.parent, c.shape, topBefore, lengthBefore);
            ExpectParentSaved(&w.parent, (const void *)ForkReturnPoint);
            break;
        case ForkCase::kChildQueued:
            ExpectQueuedChild(s, &w.child, (const void *)ChildStart, lengthBefore, c.shape, topBefore);
            EXPECT_EQ(w.parent.state, 0u);
            break;
        }
    }
}

TEST_F(StaticForks, RoutinesThatShareOneBody) {
    EXPECT_EQ((const void *)RTSForkOnlyStaticGranule, (const void *)RTSPOForkOnlyStaticGranule);
    EXPECT_EQ((const void *)RTSForkLastStaticGranule, (const void *)RTSForkConcurrentLastStaticGranule);
    EXPECT_EQ((const void *)RTSParallelStaticGranuleDie, (const void *)RTSConcurrentStaticGranuleDie);
}

// ---- Die and join ----------------------------------------------------------------------

struct DieCase {
    const char *what;
    uint32_t state;
    int32_t count;
    Outcome outcome;
    uint32_t stateAfter;
    int32_t countAfter;
};

TEST_F(StaticForks, DieGivesUpItsUnitOfThePair) {
    const DieCase cases[] = {
        {"last child resumes the waiting parent", GRAIN_WAITING_FOR_CHILDREN, 1, kParentResumed, 0, 1},
        {"other children still live", GRAIN_WAITING_FOR_CHILDREN, 3, kScheduler, GRAIN_WAITING_FOR_CHILDREN, 2},
        {"parent still forking", 0, 2, kScheduler, 0, 1},
        {"parent claimed, the claimer holds a unit", GRAIN_CLAIMED, 2, kScheduler, GRAIN_CLAIMED, 1},
    };
    for (const DieCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetPolicy(kQueuePolicy);
        QueueSentinel();
        w.parentWord = Addr(&w.parent);
        w.parent.state = c.state;
        w.parent.liveChildren = c.count;
        w.parent.resume = reinterpret_cast<void *>(&ParentResumed);
        w.parent.savedEsp = &w.stack[200];
        w.child.state = 0;
        Scene s = Call((const void *)RTSParallelStaticGranuleDie, &w.child, nullptr);
        EXPECT_EQ(s.outcome, c.outcome);
        EXPECT_EQ(w.parent.state, c.stateAfter);
        EXPECT_EQ(w.parent.liveChildren, c.countAfter);
        EXPECT_EQ(w.child.state, uint32_t(GRAIN_DEAD));
        if (c.outcome == kParentResumed) {
            EXPECT_EQ(s.ebxAt, Addr(&w.parent));
            EXPECT_EQ(s.gcbAt, Addr(&w.parent));
            EXPECT_EQ(s.espAt, Addr(&w.stack[200]));
            EXPECT_EQ(s.ebpAt, kFrameEbp);  // the child's frame pointer: the parent's record
            EXPECT_EQ(w.worker.head, &w.sentinel);
        } else {
            EXPECT_EQ(s.gcbAt, Addr(&w.sentinel));
            EXPECT_EQ(w.worker.head, nullptr);
        }
    }
}

// A parent that is still the top of its own worker's deque, with the list empty, was never
// stolen: the ending child claims it and gives up its unit in one step and resumes it here,
// at the resume address it holds at the claim.
struct JoinInPlaceCase {
    const char *what;
    uint32_t bottom, top;  // the parent at top - 1, older grains below it
    int32_t count;
    bool resumeChanged;    // a doomer's new resume address, stored before the child ends
};

TEST_F(StaticForks, JoinInPlaceOfTheDequeTop) {
    const JoinInPlaceCase cases[] = {
        {"the parent alone", 0, 1, 2, false},
        {"the parent alone, its resume address changed", 0, 1, 2, true},
        {"older grains below the parent", 0, 3, 3, false},
        {"indices past the end of the slots", DEQUE_SLOTS - 1, DEQUE_SLOTS + 1, 4, true},
    };
    for (const JoinInPlaceCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetPolicy(kQueuePolicy);
        GrainRecord *older[] = {&w.follower, &w.signaller};
        w.worker.dequeBottom = c.bottom;
        w.worker.dequeTop = c.top;
        for (uint32_t i = c.bottom; i + 1 < c.top; ++i) PlaceInDeque(older[i - c.bottom], i);
        PlaceInDeque(&w.parent, c.top - 1);
        gReadyWorkersMask = 1;
        w.parentWord = Addr(&w.parent);
        w.parent.liveChildren = c.count;
        w.parent.resume = reinterpret_cast<void *>(&ForkReturnPoint);
        w.parent.savedEsp = &w.stack[200];
        w.parent.savedEbp = reinterpret_cast<void *>(kFrameEbp);
        if (c.resumeChanged) w.parent.resume = reinterpret_cast<void *>(&ParentResumed);
        Scene s = Call((const void *)RTSParallelStaticGranuleDie, &w.child, nullptr);
        EXPECT_EQ(s.outcome, c.resumeChanged ? kParentResumed : kReturned);
        EXPECT_EQ(s.ebxAt, Addr(&w.parent));
        EXPECT_EQ(s.gcbAt, Addr(&w.parent));
        EXPECT_EQ(s.espAt, Addr(&w.stack[200]));
        EXPECT_EQ(s.ebpAt, kFrameEbp);
        EXPECT_EQ(w.child.state, uint32_t(GRAIN_DEAD));
        EXPECT_EQ(w.parent.state, 0u);  // running on worker 0
        EXPECT_EQ(w.parent.liveChildren, c.count - 1);
        EXPECT_EQ(w.worker.dequeTop, c.top - 1);
        EXPECT_EQ(w.worker.dequeBottom, c.bottom);
        EXPECT_EQ(w.worker.head, nullptr);
        // The ready bit stays, even on the deque's last grain: only a look at an empty queue
        // clears it.
        EXPECT_EQ(gReadyWorkersMask & 1, 1u);
        for (uint32_t i = c.bottom; i + 1 < c.top; ++i) {
            EXPECT_EQ(w.deque[i & DEQUE_MASK], older[i - c.bottom]);
            EXPECT_EQ(older[i - c.bottom]->state, Slot(i));
        }
    }
}

// The whole round on one worker: the first fork queues the parent at the deque's top and runs
// the child; a doomer diverts the queued parent; the child's end resumes the parent in place at
// whichever address the parent holds then.
TEST_F(StaticForks, ForkThenJoinInPlace) {
    for (bool diverted : {false, true}) {
        SCOPED_TRACE(diverted ? "diverted" : "as forked");
        TearDown();
        SetUp();
        SetPolicy(kRunPolicy);
        Scene f = Call((const void *)RTSForkFirstStaticGranule, &w.parent, &w.child);
        ExpectRan(f, &w.child);
        ASSERT_EQ(w.worker.dequeTop, 1u);
        ASSERT_EQ(w.parent.state, Slot(0));
        if (diverted) {
            // {resume address, state} by one compare-exchange, as a doomer changes a queued grain.
            uint64_t was = uint64_t(w.parent.state) << 32 | Addr(w.parent.resume);
            uint64_t now = uint64_t(w.parent.state) << 32 | Addr((const void *)ParentResumed);
            ASSERT_TRUE(__atomic_compare_exchange_n(reinterpret_cast<volatile uint64_t *>(&w.parent.resume),
                                                    &was, now, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
        }
        Scene s = Call((const void *)RTSParallelStaticGranuleDie, &w.child, nullptr);
        EXPECT_EQ(s.outcome, diverted ? kParentResumed : kReturned);
        EXPECT_EQ(s.ebxAt, Addr(&w.parent));
        EXPECT_EQ(s.espAt, Addr(&w.stack[256]));
        EXPECT_EQ(w.parent.state, 0u);
        EXPECT_EQ(w.parent.liveChildren, 1);
        EXPECT_EQ(w.worker.dequeTop, 0u);
        EXPECT_EQ(gReadyWorkersMask & 1, 1u);
    }
}

// A thief that ends its steal later and a native pusher that then queues a grain at the list's
// head, for a scheduler that the test's worker entered with nothing else to run.
struct LateWork {
    World *w;
    bool endSteal;
};
unsigned long __stdcall DeliverLater(void *p) {
    auto *late = static_cast<LateWork *>(p);
    WorkerRecord &r = late->w->worker;
    GrainRecord &g = late->w->sentinel;
    Sleep(20);
    while (InterlockedExchange(reinterpret_cast<volatile LONG *>(&r.stealLock), 0) == 0) YieldProcessor();
    while (InterlockedExchange(reinterpret_cast<volatile LONG *>(&r.queueLock), 0) == 0) YieldProcessor();
    g.state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
    r.head = r.tail = &g;
    r.length = r.length + 1;
    gReadyWorkersMask = gReadyWorkersMask | 1u;
    r.queueLock = QUEUE_LOCK_RELEASED;
    if (late->endSteal) r.dequeBottom = r.dequeBottom + 1;
    r.stealLock = QUEUE_LOCK_RELEASED;
    return 0;
}

// The slot below the deque's top still names the parent, but a thief has claimed it (its state
// is the thief's number, or by now waiting for its children there): the child takes the shared
// path, gives up its unit by compare-exchange with the state unchanged, and enters the
// scheduler; only the last unit of a waiting parent resumes it here.
struct StolenCase {
    const char *what;
    uint32_t bottom;  // 0: the thief has claimed the parent but not yet passed it
    uint32_t state;
    int32_t count;
    Outcome outcome;
    uint32_t stateAfter;
    int32_t countAfter;
};

TEST_F(StaticForks, StolenParentIsNotJoinedInPlace) {
    const StolenCase cases[] = {
        {"claimed by worker 1, its steal not yet done", 0, 1, 3, kScheduler, 1, 2},
        {"running on worker 1", 1, 1, 2, kScheduler, 1, 1},
        {"waiting for its children on worker 1", 1, GRAIN_WAITING_FOR_CHILDREN, 2, kScheduler, GRAIN_WAITING_FOR_CHILDREN, 1},
        {"waiting, this child is the last", 1, GRAIN_WAITING_FOR_CHILDREN, 1, kParentResumed, 0, 1},
    };
    for (const StolenCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetPolicy(kQueuePolicy);
        w.worker.dequeBottom = c.bottom;
        w.worker.dequeTop = 1;
        PlaceInDeque(&w.parent, 0);
        w.parent.state = c.state;
        gReadyWorkersMask = c.bottom == 0 ? 1 : 0;
        w.parentWord = Addr(&w.parent);
        w.parent.liveChildren = c.count;
        w.parent.resume = reinterpret_cast<void *>(&ParentResumed);
        w.parent.savedEsp = &w.stack[200];
        w.sentinel.resume = reinterpret_cast<void *>(&SchedulerReached);
        w.sentinel.savedEsp = &w.sentinelStack[64];
        LateWork late{&w, c.bottom == 0};
        HANDLE t = c.outcome == kScheduler ? CreateThread(nullptr, 0, DeliverLater, &late, 0, nullptr) : nullptr;
        Scene s = Call((const void *)RTSParallelStaticGranuleDie, &w.child, nullptr);
        if (t) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        EXPECT_EQ(s.outcome, c.outcome);
        EXPECT_EQ(w.parent.state, c.stateAfter);
        EXPECT_EQ(w.parent.liveChildren, c.countAfter);
        EXPECT_EQ(w.child.state, uint32_t(GRAIN_DEAD));
        // The owner never moves its top for a grain that a thief took.
        EXPECT_EQ(w.worker.dequeTop, 1u);
        if (c.outcome == kScheduler) {
            EXPECT_EQ(s.gcbAt, Addr(&w.sentinel));
            EXPECT_EQ(w.sentinel.state, 0u);
            EXPECT_EQ(w.worker.dequeBottom, 1u);
        } else {
            EXPECT_EQ(s.ebxAt, Addr(&w.parent));
            EXPECT_EQ(s.espAt, Addr(&w.stack[200]));
        }
    }
}

// No join in place: the parent in the deque is not the newest grain (the list holds one), so
// the child only gives up its unit, the parent's slot and state stay, and the scheduler runs
// the list's head.
TEST_F(StaticForks, ListBusyMeansNoJoinInPlace) {
    for (int32_t count : {2, 3}) {
        SCOPED_TRACE(count);
        TearDown();
        SetUp();
        SetPolicy(kQueuePolicy);
        QueueSentinel();
        w.worker.dequeTop = 1;
        PlaceInDeque(&w.parent, 0);
        w.parentWord = Addr(&w.parent);
        w.parent.liveChildren = count;
        w.parent.resume = reinterpret_cast<void *>(&ParentResumed);
        w.parent.savedEsp = &w.stack[200];
        Scene s = Call((const void *)RTSParallelStaticGranuleDie, &w.child, nullptr);
        EXPECT_EQ(s.outcome, kScheduler);
        EXPECT_EQ(s.gcbAt, Addr(&w.sentinel));
        EXPECT_EQ(w.sentinel.state, 0u);
        EXPECT_EQ(w.worker.head, nullptr);
        EXPECT_EQ(w.parent.liveChildren, count - 1);
        EXPECT_EQ(w.parent.state, Slot(0));
        EXPECT_EQ(w.deque[0], &w.parent);
        EXPECT_EQ(w.worker.dequeTop, 1u);
        EXPECT_EQ(gReadyWorkersMask & 1, 1u);
    }
}

// The last unit never resumes a parent that another worker holds claimed: the die waits until
// the claim is over and then resumes it.
volatile bool gClaimEndedIntact;
unsigned long __stdcall ReleaseClaimLater(void *p) {
    auto *g = static_cast<GrainRecord *>(p);
    Sleep(30);
    // The claimer ends its short update: state back to waiting, its own unit given back.
    uint64_t claimed = (uint64_t(1) << 32) | GRAIN_CLAIMED;
    uint64_t waiting = (uint64_t(1) << 32) | GRAIN_WAITING_FOR_CHILDREN;
    gClaimEndedIntact = __atomic_compare_exchange_n(reinterpret_cast<volatile uint64_t *>(&g->state),
                                                    &claimed, waiting, false, __ATOMIC_SEQ_CST,
                                                    __ATOMIC_SEQ_CST);
    return 0;
}

TEST_F(StaticForks, LastChildWaitsOutAClaim) {
    SetPolicy(kQueuePolicy);
    QueueSentinel();
    w.parentWord = Addr(&w.parent);
    w.parent.state = GRAIN_CLAIMED;
    w.parent.liveChildren = 1;
    w.parent.resume = reinterpret_cast<void *>(&ParentResumed);
    w.parent.savedEsp = &w.stack[200];
    HANDLE t = CreateThread(nullptr, 0, ReleaseClaimLater, &w.parent, 0, nullptr);
    Scene s = Call((const void *)RTSParallelStaticGranuleDie, &w.child, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_TRUE(gClaimEndedIntact) << "the claim was overwritten while it was held";
    EXPECT_EQ(s.outcome, kParentResumed);
    EXPECT_EQ(w.parent.state, 0u);
    EXPECT_EQ(w.parent.liveChildren, 1);
}

// ---- Partial order ---------------------------------------------------------------------

TEST_F(StaticForks, SignalBeforeTheLastPredecessorOnlyCounts) {
    SetPolicy(kRunPolicy);
    w.parentWord = Addr(&w.parent);
    w.parent.liveChildren = 3;
    w.follower.liveChildren = 2;
    Scene s = Call((const void *)RTSPOSignalFollower, &w.signaller, &w.follower);
    EXPECT_EQ(s.outcome, kReturned);
    EXPECT_EQ(s.esiAt, Addr(&w.parentWord));
    EXPECT_EQ(w.follower.liveChildren, 1);
    EXPECT_EQ(w.parent.liveChildren, 3);
    EXPECT_EQ(w.worker.head, nullptr);
}

struct ReadyCase {
    const char *what;
    const void *routine;
    int32_t followerCount, followerCountAfter;
    Policy policy;
};

TEST_F(StaticForks, FollowerBecomesALiveChild) {
    const ReadyCase cases[] = {
        {"last signal, queue short", (const void *)RTSPOSignalFollower, 1, 0, kQueuePolicy},
        {"last signal, a worker idle", (const void *)RTSPOSignalFollower, 1, 0, kRunPolicy},
        {"ready, queue short", (const void *)RTSPOSignalFollowerReady, 0, 0, kQueuePolicy},
        {"ready, a worker idle", (const void *)RTSPOSignalFollowerReady, 0, 0, kRunPolicy},
    };
    for (const ReadyCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetPolicy(c.policy);
        w.parentWord = Addr(&w.parent);
        w.parent.liveChildren = 3;
        w.follower.liveChildren = c.followerCount;
        w.follower.resume = reinterpret_cast<void *>(&ChildStart);  // stored by compiled code
        w.signaller.state = 0;
        int32_t lengthBefore = w.worker.length;
        Scene s = Call(c.routine, &w.signaller, &w.follower);
        EXPECT_EQ(w.parent.liveChildren, 4);
        EXPECT_EQ(w.follower.liveChildren, c.followerCountAfter);
        if (c.policy == kQueuePolicy) {
            ExpectQueuedChild(s, &w.follower, (const void *)ChildStart, lengthBefore);
            continue;
        }
        ExpectRan(s, &w.follower);
        ExpectDequeTop(&w.signaller, 0, lengthBefore);
        // The signaller resumes in a stub that gives back esi and returns from its call.
        uint32_t *saved = static_cast<uint32_t *>(w.signaller.savedEsp);
        EXPECT_EQ(saved, &w.stack[254]);  // below the return address: esi
        EXPECT_EQ(saved[0], Addr(&w.parentWord));
        EXPECT_EQ(saved[1], Addr((const void *)ForkReturnPoint));
        Scene r{};
        r.routine = w.signaller.resume;
        r.grain = &w.signaller;
        r.stackTop = saved;
        r.esi = 0x1234;
        r.jump = 1;
        RunScene(&r);
        EXPECT_EQ(r.outcome, kReturned);
        EXPECT_EQ(r.esiAt, Addr(&w.parentWord));
        EXPECT_EQ(r.espAt, Addr(&w.stack[256]));
    }
}

struct LastSignalCase {
    const char *what;
    int32_t followerCount;
    uint32_t parentState;
    int32_t parentCount;
    Outcome outcome;
    int32_t parentCountAfter;
};

TEST_F(StaticForks, LastSignalEndsTheSignaller) {
    const LastSignalCase cases[] = {
        {"follower inherits the unit and runs here", 1, GRAIN_WAITING_FOR_CHILDREN, 2, kChildStarted, 2},
        {"follower still waits, others live", 2, GRAIN_WAITING_FOR_CHILDREN, 3, kScheduler, 2},
        {"follower still waits, this was the last unit", 2, GRAIN_WAITING_FOR_CHILDREN, 1, kParentResumed, 1},
    };
    for (const LastSignalCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetPolicy(kQueuePolicy);
        QueueSentinel();
        w.parentWord = Addr(&w.parent);
        w.parent.state = c.parentState;
        w.parent.liveChildren = c.parentCount;
        w.parent.resume = reinterpret_cast<void *>(&ParentResumed);
        w.parent.savedEsp = &w.stack[200];
        w.follower.liveChildren = c.followerCount;
        w.follower.resume = reinterpret_cast<void *>(&ChildStart);
        w.signaller.state = 0;
        Scene s = Call((const void *)RTSPOSignalFollowerLast, &w.signaller, &w.follower);
        EXPECT_EQ(s.outcome, c.outcome);
        EXPECT_EQ(w.signaller.state, uint32_t(GRAIN_DEAD));
        EXPECT_EQ(w.parent.liveChildren, c.parentCountAfter);
        EXPECT_EQ(w.follower.liveChildren, c.followerCount - 1);
        if (c.outcome == kChildStarted) {
            ExpectRan(s, &w.follower);
            EXPECT_EQ(w.worker.head, &w.sentinel);
        }
        if (c.outcome == kParentResumed) EXPECT_EQ(w.parent.state, 0u);
    }
}

}  // namespace
