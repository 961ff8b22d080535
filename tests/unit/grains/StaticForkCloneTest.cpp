// A grain interrupted at any instruction of the fork, partial-order and die routines, as
// another worker's abort or hand-over would interrupt it: it continues in the clone, the records
// end as consistent as after an uninterrupted run, and the event reaches the handler of the
// grain that was interrupted.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>
#include "ForkCloneHarness.h"
#include "RTSRecords.h"
#include "base/RTSRegionFlags.h"
#include "loader/RTSLoader.h"
#include "loader/RTSLoaderInternal.h"

extern "C" {
void RTSForkOnlyStaticGranule();
void RTSForkFirstStaticGranule();
void RTSForkNthStaticGranule();
void RTSForkLastStaticGranule();
void RTSForkConcurrentNthStaticGranule();
void RTSParallelStaticGranuleDie();
void RTSPOSignalFollower();
void RTSPOSignalFollowerReady();
void RTSPOSignalFollowerLast();
int RTSC_ClassifyInterruptPC(uint32_t pc, uint32_t *datum);
}

namespace {

constexpr uint32_t kFrameEbp = 0x7000;
const uint32_t kQueued = reinterpret_cast<uint32_t>(&EndOfReadyQueueMarker);
uint32_t Addr(const void *p) { return reinterpret_cast<uint32_t>(p); }

// Exception dispatch writes well below the interrupted stack pointer: every stack and every
// record that serves as one has room below it.
struct World {
    alignas(256) WorkerRecord worker;
    alignas(DEQUE_BYTES) GrainRecord *slots[DEQUE_SLOTS];
    uint32_t parentWord;
    uint32_t room0[2048];
    uint32_t stack[256];
    alignas(64) GrainRecord parent;
    alignas(64) GrainRecord signaller;
    uint32_t room1[2048];
    alignas(64) GrainRecord child;
    uint32_t room2[2048];
    alignas(64) GrainRecord follower;
    uint32_t room3[2048];
    uint32_t sentinelStack[64];
    alignas(64) GrainRecord sentinel;
};
World w;
uint32_t gFakeException[8];
bool gSentinelInDeque;   // the sentinel waits in the deque, not in the list

// The newest queued grain: the list's head, or with the list empty the deque's top.
GrainRecord *Newest() {
    if (w.worker.head != nullptr) return w.worker.head;
    if (w.worker.dequeTop == w.worker.dequeBottom) return nullptr;
    return w.slots[(w.worker.dequeTop - 1) & DEQUE_MASK];
}
// The state word of a grain queued just above the sentinel.
uint32_t StateAboveSentinel() { return gSentinelInDeque ? Addr(&w.slots[1]) : Addr(&w.sentinel); }

// ---- the interrupter --------------------------------------------------------------------------

enum EventKind { kAbort, kChildException };
struct Stepping {
    uint32_t steps;
    uint32_t interruptFrom;   // the first step at which an interruption is tried
    EventKind kind;
    GrainRecord *interrupted;
    uint32_t nativeLow, nativeHigh;
    uint32_t locked;          // locked instructions and fences stepped over
} gStep;

// A lock prefix, an exchange with memory (locked without a prefix) or a full fence.
bool LockedInstruction(const uint8_t *p) {
    while (*p == 0x66 || *p == 0x67 || *p == 0x2E || *p == 0x3E || *p == 0x26 || *p == 0x36 || *p == 0x64 ||
           *p == 0x65 || *p == 0xF0 || *p == 0xF2 || *p == 0xF3)
        if (*p++ == 0xF0) return true;
    if ((p[0] == 0x86 || p[0] == 0x87) && (p[1] >> 6) != 3) return true;
    return p[0] == 0x0F && p[1] == 0xAE && p[2] == 0xF0;
}
constexpr uint32_t kNoInterrupt = ~0u, kMaxSteps = 4000;

bool Terminal(uint32_t pc) {
    for (auto f : {StepReturnPoint, StepChildStart, StepParentResumed, StepSchedulerReached,
                   StepContinuationHandler, StepChildStartHandler, StepParentResumeHandler,
                   StepElsewhereHandler})
        if (pc == Addr(reinterpret_cast<const void *>(f))) return true;
    return false;
}

// What another worker does to a grain it finds running here at level 0 (a suspended thread's
// context in place of the exception's): inside a region with a clone of its own, the grain
// moves to the same offset in the clone with the event recorded.  Elsewhere it waits.
bool TryInterrupt(CONTEXT *c) {
    auto *t = static_cast<GrainRecord *>(TlsGetValue(TLS_INDEX_GCB));
    if (t == nullptr || t->state != 0) return false;
    if (c->Esp >= gStep.nativeLow && c->Esp < gStep.nativeHigh) return false;
    uint32_t datum = 0;
    if (RTSC_ClassifyInterruptPC(c->Eip, &datum) != 0) return false;
    const CSEntry *e = RTSC_SearchCSTable(c->Eip);
    if ((e->flags & REGION_NO_INTERRUPT) || e->clone == 0 || e->clone == e->start) return false;
    c->Eip = datum;
    if (gStep.kind == kAbort) {
        t->pendingAbortException = gFakeException;
        t->abortWord = 0x145;
    } else {
        t->pendingChildException = gFakeException;
        t->abortWord = 0x150;
    }
    gStep.interrupted = t;
    return true;
}

LONG CALLBACK Stepper(EXCEPTION_POINTERS *ep) {
    if (ep->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP) return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT *c = ep->ContextRecord;
    bool more = !Terminal(c->Eip) && ++gStep.steps < kMaxSteps;
    if (more && LockedInstruction(reinterpret_cast<const uint8_t *>(c->Eip))) gStep.locked++;
    if (more && gStep.interrupted == nullptr && gStep.steps > gStep.interruptFrom && TryInterrupt(c))
        more = false;
    if (more)
        c->EFlags |= 0x100;
    else
        c->EFlags &= ~0x100u;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// ---- the scenes ------------------------------------------------------------------------------

enum Policy { kQueuePolicy, kRunPolicy };

struct Case {
    const char *what;
    const void *routine;
    Policy policy;
    std::function<void()> prepare;        // the records before the call (after the defaults)
    GrainRecord *caller;
    GrainRecord *record;                  // ecx
    StepOutcome plain;                    // the outcome without an interruption
    std::vector<GrainRecord *> mustReach; // grains that some interruption must reach
    // Checks the records after an interruption of grain g (the outcome is checked already).
    std::function<void(GrainRecord *g)> check;
};

class StaticForkClones : public ::testing::Test {
protected:
    void *savedSlot59, *savedSlot62, *savedSlot63;
    uint32_t savedReady, savedLive;
    TableSearchParameters savedCS, savedEH;
    std::vector<CSEntry> cs;
    std::vector<EHEntry> eh;
    PVOID vectored;

    void SetUp() override {
        savedSlot59 = TlsGetValue(TLS_INDEX_THREADID);
        savedSlot62 = TlsGetValue(TLS_INDEX_GCB);
        savedSlot63 = TlsGetValue(TLS_INDEX_LOCAL_READYQ);
        savedReady = gReadyWorkersMask;
        savedLive = gLiveWorkersMask;
        savedCS = gCSTable;
        savedEH = gEHTable;
        // The run-time system's own regions, sorted as the loader sorts them.
        cs.assign(RTSOwnCSTableStart, RTSOwnCSTableEnd);
        SortCSTable(cs.data(), cs.data() + cs.size() - 1);   // the last entry, not one past it
        gCSTable = {Addr(cs.data()), 0, 0, 0, 0, Addr(cs.data() + cs.size())};
        SizeTable(gCSTable, CS_ENTRY_BYTES, "small", "large %u %u\n");
        // Handlers: one for each place where the scene continues, one for everything else.
        auto elsewhere = Addr(reinterpret_cast<const void *>(StepElsewhereHandler));
        eh = {{0, elsewhere}, {0xFFFFFFFFu, elsewhere}};
        const std::pair<void (*)(), void (*)()> places[] = {
            {StepReturnPoint, StepContinuationHandler},
            {StepChildStart, StepChildStartHandler},
            {StepParentResumed, StepParentResumeHandler}};
        for (auto [pc, handler] : places) {
            eh.push_back({Addr(reinterpret_cast<const void *>(pc)), Addr(reinterpret_cast<const void *>(handler))});
            eh.push_back({Addr(reinterpret_cast<const void *>(pc)) + 1, elsewhere});
        }
        for (uint32_t k = 0; k < 16; ++k) eh.push_back({0xFFFF0000u + 0x10 * k, elsewhere});
        std::sort(eh.begin(), eh.end(), [](const EHEntry &a, const EHEntry &b) { return a.pc < b.pc; });
        gEHTable = {Addr(eh.data()), 0, 0, 0, 0, Addr(eh.data() + eh.size())};
        SizeTable(gEHTable, EH_ENTRY_BYTES, "small", "large %u %u\n");
        auto *tib = reinterpret_cast<NT_TIB *>(NtCurrentTeb());
        gStep.nativeLow = Addr(tib->StackLimit);
        gStep.nativeHigh = Addr(tib->StackBase);
        vectored = AddVectoredExceptionHandler(1, Stepper);
    }
    void TearDown() override {
        RemoveVectoredExceptionHandler(vectored);
        TlsSetValue(TLS_INDEX_THREADID, savedSlot59);
        TlsSetValue(TLS_INDEX_GCB, savedSlot62);
        TlsSetValue(TLS_INDEX_LOCAL_READYQ, savedSlot63);
        gReadyWorkersMask = savedReady;
        gLiveWorkersMask = savedLive;
        gCSTable = savedCS;
        gEHTable = savedEH;
    }

    void Reset(const Case &c) {
        memset(&w, 0, sizeof w);
        TlsSetValue(TLS_INDEX_THREADID, nullptr);  // worker 0
        TlsSetValue(TLS_INDEX_LOCAL_READYQ, &w.worker);
        w.worker.bit = 1;
        w.worker.notbit = ~1u;
        w.worker.queueLock = QUEUE_LOCK_INITIAL;
        w.worker.stealLock = QUEUE_LOCK_INITIAL;
        w.worker.dequeSlots = w.slots;
        gReadyWorkersMask = 1;   // the sentinel's queue
        gLiveWorkersMask = 3;
        w.parentWord = Addr(&w.parent);
        for (GrainRecord *g : {&w.child, &w.follower}) {
            g->abortWord = 0x555;
            g->savedEbp = reinterpret_cast<void *>(kFrameEbp);
            g->state = GRAIN_UNBORN;
        }
        w.follower.resume = reinterpret_cast<void *>(&StepChildStart);
        // A grain in the queue that the scheduler dispatches when a die enters it.
        w.sentinel.resume = reinterpret_cast<void *>(&StepSchedulerReached);
        w.sentinel.savedEsp = &w.sentinelStack[64];
        // The short-queue test: the length word plus the deque's size is negative.
        w.worker.length = c.policy == kQueuePolicy ? -1 : 1;
        if (gSentinelInDeque) {
            w.slots[0] = &w.sentinel;
            w.sentinel.state = Addr(&w.slots[0]);
            w.worker.dequeTop = 1;
            w.worker.length -= 1;
        } else {
            w.sentinel.state = kQueued;
            w.worker.head = &w.sentinel;
            w.worker.tail = &w.sentinel;
        }
        c.prepare();
    }
    StepScene Run(const Case &c, uint32_t from, EventKind kind) {
        Reset(c);
        return Step(c.routine, c.caller, c.record, from, kind);
    }
    // Steps routine as grain (ebx) with record (ecx) on the records as they are.
    StepScene Step(const void *routine, GrainRecord *grain, GrainRecord *record, uint32_t from, EventKind kind) {
        gStep.steps = 0;
        gStep.interruptFrom = from;
        gStep.kind = kind;
        gStep.interrupted = nullptr;
        gStep.locked = 0;
        StepScene s{};
        s.routine = routine;
        s.grain = grain;
        s.ebp = kFrameEbp;
        s.stackTop = &w.stack[256];
        s.ecx = Addr(record);
        s.esi = Addr(&w.parentWord);
        s.edi = Addr(reinterpret_cast<const void *>(&StepChildStart));
        RunStepScene(&s);
        return s;
    }
};

// The records of a parent whose event was delivered at its continuation.
void ParentAtContinuation(GrainRecord *p) {
    EXPECT_EQ(p->state, 0u);
    EXPECT_EQ(p->resume, reinterpret_cast<void *>(&StepReturnPoint));
}

TEST_F(StaticForkClones, AnInterruptedGrainContinuesInTheCloneAndTakesItsEvent) {
    GrainRecord *P = &w.parent, *C = &w.child, *F = &w.follower, *S = &w.signaller;
    auto headIs = [](GrainRecord *g) { EXPECT_EQ(Newest(), g); };
    for (bool inDeque : {false, true}) {
    gSentinelInDeque = inDeque;
    SCOPED_TRACE(inDeque ? "the sentinel in the deque" : "the sentinel in the list");
    const Case cases[] = {
        {"only: the parent's event unmakes the child, the child's goes to its start",
         (const void *)RTSForkOnlyStaticGranule, kRunPolicy, [] { w.parent.liveChildren = 7; }, P, C,
         kStepChildStarted, {P, C},
         [&](GrainRecord *g) {
             EXPECT_EQ(P->liveChildren, 1);
             if (g == P) {
                 ParentAtContinuation(P);
                 EXPECT_EQ(C->state, uint32_t(GRAIN_DEAD));
             } else {
                 EXPECT_EQ(P->state, uint32_t(GRAIN_WAITING_FOR_CHILDREN));
                 EXPECT_EQ(C->state, 0u);
             }
             headIs(&w.sentinel);
         }},
        {"last: the parent keeps the count the last child would have held",
         (const void *)RTSForkLastStaticGranule, kRunPolicy, [] { w.parent.liveChildren = 5; }, P, C,
         kStepChildStarted, {P, C},
         [&](GrainRecord *g) {
             EXPECT_EQ(P->liveChildren, 5);
             if (g == P) {
                 ParentAtContinuation(P);
                 EXPECT_EQ(C->state, uint32_t(GRAIN_DEAD));
             } else {
                 EXPECT_EQ(P->state, uint32_t(GRAIN_WAITING_FOR_CHILDREN));
             }
         }},
        {"first, a worker idle: an unmade child gives its unit back",
         (const void *)RTSForkFirstStaticGranule, kRunPolicy, [] { w.parent.liveChildren = 9; }, P, C,
         kStepChildStarted, {P, C},
         [&](GrainRecord *g) {
             if (g == P) {
                 ParentAtContinuation(P);
                 EXPECT_EQ(P->liveChildren, 1);
                 EXPECT_EQ(C->state, uint32_t(GRAIN_DEAD));
                 headIs(&w.sentinel);
             } else {
                 EXPECT_EQ(P->liveChildren, 2);
                 EXPECT_EQ(P->state, StateAboveSentinel());
                 headIs(P);
             }
         }},
        {"first, queue short: the queued child stays queued",
         (const void *)RTSForkFirstStaticGranule, kQueuePolicy, [] { w.parent.liveChildren = 9; }, P, C,
         kStepReturned, {P},
         [&](GrainRecord *) {
             EXPECT_EQ(P->state, 0u);
             EXPECT_EQ(P->liveChildren, 2);
             headIs(C);
             EXPECT_EQ(C->resume, reinterpret_cast<void *>(&StepChildStart));
             EXPECT_EQ(C->savedEsp, C);
         }},
        {"nth, a worker idle", (const void *)RTSForkNthStaticGranule, kRunPolicy,
         [] { w.parent.liveChildren = 3; }, P, C, kStepChildStarted, {P, C},
         [&](GrainRecord *g) {
             EXPECT_EQ(P->liveChildren, g == P ? 3 : 4);
             if (g == P) EXPECT_EQ(C->state, uint32_t(GRAIN_DEAD));
             else headIs(P);
         }},
        {"concurrent nth", (const void *)RTSForkConcurrentNthStaticGranule, kRunPolicy,
         [] { w.parent.liveChildren = 3; }, P, C, kStepReturned, {P},
         [&](GrainRecord *) {
             EXPECT_EQ(P->liveChildren, 4);
             headIs(C);
         }},
        {"a signal that only counts", (const void *)RTSPOSignalFollower, kRunPolicy,
         [] { w.parent.liveChildren = 3; w.follower.liveChildren = 2; }, S, F, kStepReturned, {S},
         [&](GrainRecord *) {
             EXPECT_EQ(F->liveChildren, 1);
             EXPECT_EQ(P->liveChildren, 3);
             headIs(&w.sentinel);
         }},
        {"ready, a worker idle: the signaller's event queues the follower instead",
         (const void *)RTSPOSignalFollowerReady, kRunPolicy, [] { w.parent.liveChildren = 3; }, S, F,
         kStepChildStarted, {S, F},
         [&](GrainRecord *g) {
             EXPECT_EQ(P->liveChildren, 4);
             if (g == S) {
                 EXPECT_EQ(S->state, 0u);
                 headIs(F);
                 EXPECT_EQ(F->state, StateAboveSentinel());
                 EXPECT_EQ(F->savedEsp, F);
                 EXPECT_EQ(F->resume, reinterpret_cast<void *>(&StepChildStart));
             } else {
                 headIs(S);
             }
         }},
        {"ready, queue short", (const void *)RTSPOSignalFollowerReady, kQueuePolicy,
         [] { w.parent.liveChildren = 3; }, S, F, kStepReturned, {S},
         [&](GrainRecord *) {
             EXPECT_EQ(P->liveChildren, 4);
             headIs(F);
         }},
        {"last signal: the follower runs here and takes its event at its start",
         (const void *)RTSPOSignalFollowerLast, kRunPolicy,
         [] {
             w.parent.state = GRAIN_WAITING_FOR_CHILDREN;
             w.parent.liveChildren = 2;
             w.follower.liveChildren = 1;
             w.signaller.state = 0;
         },
         S, F, kStepChildStarted, {F},
         [&](GrainRecord *) {
             EXPECT_EQ(S->state, uint32_t(GRAIN_DEAD));
             EXPECT_EQ(P->liveChildren, 2);
             EXPECT_EQ(F->state, 0u);
         }},
        {"die: the resumed parent takes its event at its resumption",
         (const void *)RTSParallelStaticGranuleDie, kRunPolicy,
         [] {
             w.parent.state = GRAIN_WAITING_FOR_CHILDREN;
             w.parent.liveChildren = 1;
             w.parent.resume = reinterpret_cast<void *>(&StepParentResumed);
             w.parent.savedEsp = &w.stack[200];
             w.child.state = 0;
         },
         C, nullptr, kStepParentResumed, {P},
         [&](GrainRecord *) {
             EXPECT_EQ(P->state, 0u);
             EXPECT_EQ(P->liveChildren, 1);
             EXPECT_EQ(C->state, uint32_t(GRAIN_DEAD));
             headIs(&w.sentinel);
         }},
        {"die with the parent queued newest: the parent resumed here takes its event there",
         (const void *)RTSParallelStaticGranuleDie, kRunPolicy,
         [] {
             // The parent queued above the sentinel, as a fork that ran the child left it.
             GrainRecord *p = &w.parent;
             p->liveChildren = 2;
             p->resume = reinterpret_cast<void *>(&StepParentResumed);
             p->savedEsp = &w.stack[200];
             p->savedEbp = reinterpret_cast<void *>(kFrameEbp);
             if (gSentinelInDeque) {
                 w.slots[1] = p;
                 p->state = Addr(&w.slots[1]);
                 w.worker.dequeTop = 2;
             } else {
                 p->state = Addr(&w.sentinel);
                 w.sentinel.backLink = p;
                 w.worker.head = p;
                 w.worker.length += 1;
             }
             w.child.state = 0;
         },
         // Joined in place from the deque, the parent is resumed by the die's interruptible
         // end; from the list the scheduler dispatches it, which nothing interrupts.
         C, nullptr, kStepParentResumed, inDeque ? std::vector<GrainRecord *>{P} : std::vector<GrainRecord *>{},
         [&](GrainRecord *) {
             EXPECT_EQ(P->state, 0u);
             EXPECT_EQ(P->liveChildren, 1);
             EXPECT_EQ(C->state, uint32_t(GRAIN_DEAD));
             headIs(&w.sentinel);
         }},
        {"die with children left: nothing to interrupt on the way to the scheduler",
         (const void *)RTSParallelStaticGranuleDie, kRunPolicy,
         [] {
             w.parent.state = GRAIN_WAITING_FOR_CHILDREN;
             w.parent.liveChildren = 3;
             w.child.state = 0;
         },
         C, nullptr, kStepScheduler, {}, [&](GrainRecord *) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StepScene plain = Run(c, kNoInterrupt, kAbort);
        ASSERT_EQ(plain.outcome, uint32_t(c.plain));
        const uint32_t steps = gStep.steps;
        ASSERT_LT(steps, kMaxSteps);
        for (EventKind kind : {kAbort, kChildException}) {
            SCOPED_TRACE(kind == kAbort ? "abort" : "child exception");
            std::vector<GrainRecord *> reached;
            for (uint32_t from = 0; from < steps; ++from) {
                StepScene s = Run(c, from, kind);
                GrainRecord *g = gStep.interrupted;
                if (g == nullptr) {
                    EXPECT_EQ(s.outcome, uint32_t(c.plain)) << "step " << from;
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "interrupted from step " << from);
                reached.push_back(g);
                const StepOutcome at = g == c.caller   ? kStepAtContinuation
                                       : g == &w.parent ? kStepAtParentResume
                                                        : kStepAtChildStart;
                ASSERT_EQ(s.outcome, uint32_t(at));
                EXPECT_EQ(s.ebxAt, Addr(g));
                EXPECT_EQ(s.gcbAt, Addr(g));
                EXPECT_EQ(s.ediAt, Addr(gFakeException));
                EXPECT_EQ(s.ebpAt, kFrameEbp);
                EXPECT_EQ(g->abortWord, kind == kAbort ? 0x149u : 0x160u);
                const uint32_t esp = at == kStepAtContinuation ? Addr(&w.stack[256])
                                     : at == kStepAtParentResume ? Addr(&w.stack[200])
                                                                 : Addr(g);
                EXPECT_EQ(s.espAt, esp);
                c.check(g);
            }
            for (GrainRecord *g : c.mustReach)
                EXPECT_NE(std::find(reached.begin(), reached.end(), g), reached.end())
                    << "no interruption reached grain " << g;
        }
    }
    }
}

// ---- the locked instructions of a group of two ----------------------------------------------

// One step of a group's life, run on the records as the previous step left them.
struct GroupStep {
    const char *what;
    const void *routine;
    GrainRecord *grain;   // ebx: the parent for a fork, the ending child for a die
    GrainRecord *record;  // ecx: the child of a fork
    StepOutcome outcome;
    uint32_t locked;
};

// A static group of two children whose parent no other worker touches, from the first fork to
// the parent's resumption after the last child: how many locked instructions it executes.
TEST_F(StaticForkClones, AGroupOfTwoCostsTwoLockedInstructionsRunAtOnceOrQueued) {
    GrainRecord *P = &w.parent, *C = &w.child, *F = &w.follower;
    const void *first = (const void *)RTSForkFirstStaticGranule, *last = (const void *)RTSForkLastStaticGranule;
    const void *die = (const void *)RTSParallelStaticGranuleDie;
    struct Way {
        const char *what;
        Policy policy;
        std::vector<GroupStep> steps;
        uint32_t total;
    };
    const Way ways[] = {
        {"run at once, the parent on the deque", kRunPolicy,
         {{"first fork runs the child", first, P, C, kStepChildStarted, 0},
          {"the child joins the parent in place", die, C, nullptr, kStepReturned, 1},
          {"last fork runs the child", last, P, F, kStepChildStarted, 0},
          {"the last child resumes the parent", die, F, nullptr, kStepReturned, 1}},
         2},
        {"the first child queued on the deque", kQueuePolicy,
         {{"first fork queues the child", first, P, C, kStepReturned, 0},
          {"last fork runs the child", last, P, F, kStepChildStarted, 0},
          {"the last child hands its unit to the queued one and runs it", die, F, nullptr,
           kStepChildStarted, 1},
          {"the first child resumes the parent with both units", die, C, nullptr, kStepReturned, 1}},
         2},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        Case c{};
        c.policy = way.policy;
        gSentinelInDeque = false;
        c.prepare = [&way] {
            // Nothing queued: the list and the deque are empty, another live worker is idle.
            w.worker.head = w.worker.tail = nullptr;
            w.worker.length = way.policy == kQueuePolicy ? -1 : 0;
            gReadyWorkersMask = 0;
        };
        Reset(c);
        uint32_t total = 0;
        for (const GroupStep &g : way.steps) {
            SCOPED_TRACE(g.what);
            StepScene s = Step(g.routine, g.grain, g.record, kNoInterrupt, kAbort);
            ASSERT_EQ(s.outcome, uint32_t(g.outcome));
            EXPECT_EQ(gStep.locked, g.locked);
            total += gStep.locked;
        }
        EXPECT_EQ(total, way.total);
        EXPECT_EQ(P->state, 0u);
        EXPECT_EQ(P->liveChildren, 1);
        EXPECT_EQ(w.worker.dequeTop, w.worker.dequeBottom);
        EXPECT_EQ(w.worker.head, nullptr);
    }
}

}  // namespace
