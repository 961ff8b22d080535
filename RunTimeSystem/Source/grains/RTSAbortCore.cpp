// Aborting grains: the state machine of the abort core and the functions that suspend another
// worker's thread to redirect or mark the grain it runs.  They run on the caller's native stack.
#include <windows.h>
#include <cstdint>
#include "RTSCCode.h"
#include "RTSConsole.h"
#include "RTSRecords.h"
#include "RTSLayout.h"
#include "RTSCounters.h"
#include "RTSCritical.h"
#include "loader/RTSLoader.h"
#include "grains/RTSGrains.h"

extern "C" {
// Internal switch -!8: a fatal stop when a child grain hands an exception up.
int32_t gStopOnHandedException = 0;
extern uint8_t RTSEventWaitMultipleResume[], RTSEventWaitMultipleResumeN[];
extern uint8_t RTSRaiseAtResume[], RTSAbortRedirectCritical[], RTSChildExceptionRedirect[];
void RTSC_FreeExceptionObject(void *object);
extern volatile LONG gAbortStubLock;
extern void *volatile gAbortStubFreeList;
}

namespace {

constexpr uint32_t kLevel = ABORT_LEVEL_UNIT;
constexpr uint32_t kPendingAbort = ABORT_RECORDED | ABORT_PENDING_BIT;   // 0x05

uint32_t Level(uint32_t word) { return word & ABORT_LEVEL_MASK; }

// An event found the grain inside a region: one level taken in advance, the flags set.
void RecordInRegion(GrainRecord *g, uint32_t flags) { g->abortWord = (g->abortWord - kLevel) | flags; }
// At level 0: the handler to come gets its level; earlier flags stay.
void RecordAtLevelZero(GrainRecord *g, uint32_t flags) { g->abortWord = (g->abortWord | flags) + kLevel; }

void Backoff(uint32_t &delay) {
  for (uint32_t i = 0; i < delay; ++i) YieldProcessor();
  delay = delay * 2 + 1;
  if (delay > 511) {
    delay = 511;
    Sleep(0);
  }
}

void TakeInterruptLock(int w) {
  if (InterlockedExchange(reinterpret_cast<volatile LONG *>(&gWorkerInterruptLock[w]), 0) != 0) {
    gMiscellaneousStatistics.acquires++;
    return;
  }
  gMiscellaneousStatistics.retries++;
  uint32_t delay = 1;
  do {
    gMiscellaneousStatistics.iterations += delay;
    gMiscellaneousStatistics.delays++;
    for (uint32_t i = 0; i < delay; ++i) YieldProcessor();
    delay = delay * 2 + 1 > 511 ? 511 : delay * 2 + 1;
  } while (gWorkerInterruptLock[w] == 0 ||
           InterlockedExchange(reinterpret_cast<volatile LONG *>(&gWorkerInterruptLock[w]), 0) == 0);
}

// The interrupt locks in their order: the target's always, the own worker's first and only
// when its number is at least the target's.
struct InterruptLocks {
  int self, target;
  InterruptLocks(int s, int t) : self(s), target(t) {
    InterlockedIncrement(reinterpret_cast<volatile LONG *>(&gDoNotInterruptCount[self]));
    if (self >= target && self != target) TakeInterruptLock(self);
    TakeInterruptLock(target);
  }
  ~InterruptLocks() {
    gWorkerInterruptLock[target] = -1;
    if (self >= target && self != target) gWorkerInterruptLock[self] = -1;
    InterlockedDecrement(reinterpret_cast<volatile LONG *>(&gDoNotInterruptCount[self]));
  }
};

GrainRecord *CurrentGrainOf(int w) {
  auto *teb = static_cast<uint8_t *>(gWorkerTeb[w]);
  return *reinterpret_cast<GrainRecord *volatile *>(teb + TLS_SLOT_OFFSET(TLS_INDEX_GCB));
}

bool OnNativeStack(int w, uint32_t esp) {
  auto *tib = static_cast<NT_TIB *>(gWorkerTeb[w]);
  return esp >= reinterpret_cast<uint32_t>(tib->StackLimit) && esp < reinterpret_cast<uint32_t>(tib->StackBase);
}

// A region's clone that a grain may continue in: named, not the region itself, and the region
// may be interrupted.  Other regions are waited out.
bool UsableClone(uint32_t pc) {
  const auto *e = reinterpret_cast<const uint32_t *>(RTSC_SearchCSTable(pc));
  if (pc < e[0] || pc >= e[1]) return false;
  return (e[2] & 0x800) == 0 && e[3] != 0 && e[3] != e[0];
}

bool InRegion(uint32_t pc) {
  const auto *e = reinterpret_cast<const uint32_t *>(RTSC_SearchCSTable(pc));
  return pc >= e[0] && pc < e[1];
}

// Push grain g at the head of worker w's ready queue.
void PushHead(int w, GrainRecord *g) {
  WorkerRecord *r = &gWorkerRecords[w];
  uint32_t delay = 1;
  while (InterlockedExchange(reinterpret_cast<volatile LONG *>(&r->queueLock), QUEUE_LOCK_HELD) == QUEUE_LOCK_HELD) {
    gLocalQueueStatistics.retries++;
    Backoff(delay);
  }
  r->length = r->length + 1;
  GrainRecord *head = r->head;
  if (head == nullptr) {
    g->state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
    r->tail = g;
  } else {
    g->state = reinterpret_cast<uintptr_t>(head);
    head->backLink = g;
  }
  if ((gReadyWorkersMask & r->bit) == 0) InterlockedOr(reinterpret_cast<volatile LONG *>(&gReadyWorkersMask), r->bit);
  r->head = g;
  MemoryBarrier();
  r->queueLock = QUEUE_LOCK_RELEASED;
}

// Takes a node that is not yet fired out of its event's ring, under the event's lock.
void UnlinkWaitNode(WaitNode *n) {
  if (reinterpret_cast<uint32_t>(n->object) & WN_FIRED) return;
  auto *ev = static_cast<EventHeader *>(n->object);
  uint32_t delay = 1;
  if (InterlockedExchange(reinterpret_cast<volatile LONG *>(&ev->lock), EV_LOCK_HELD) == EV_LOCK_HELD) {
    gEventsStatistics.retries++;
    do {
      gEventsStatistics.delays++;
      gEventsStatistics.iterations += delay;
      for (uint32_t i = 0; i < delay; ++i) YieldProcessor();
      delay = delay * 2 + 1 > 511 ? 511 : delay * 2 + 1;
    } while (InterlockedExchange(reinterpret_cast<volatile LONG *>(&ev->lock), EV_LOCK_HELD) == EV_LOCK_HELD);
  }
  if ((reinterpret_cast<uint32_t>(n->object) & WN_FIRED) == 0) {
    n->previous->next = n->next;
    n->next->previous = n->previous;
    n->object = reinterpret_cast<void *>(reinterpret_cast<uint32_t>(n->object) | WN_FIRED);
  }
  MemoryBarrier();
  ev->lock = EV_LOCK_FREE;
}

// A grain blocked on events, its wake token taken by the caller, leaves its wait and is made to
// raise X at the wait's return address, with its stack as the wait would have left it.
void LeaveEventWait(GrainRecord *t, void *x) {
  auto *sp = static_cast<uint32_t *>(t->savedEsp);
  const uint32_t ret = sp[0];
  uint32_t *top;
  // The resume points of the multiple waits lie from the first to the N-word form's.
  const auto *resume = static_cast<uint8_t *>(t->resume);
  if (resume >= RTSEventWaitMultipleResume && resume <= RTSEventWaitMultipleResumeN) {
    // [return address][n][n nodes]: the wait removes the count and the nodes.
    const uint32_t n = sp[1];
    auto *nodes = reinterpret_cast<WaitNode *>(sp + 2);
    for (uint32_t i = 0; i < n; ++i) UnlinkWaitNode(&nodes[i]);
    top = sp + 2 + 4 * n;
  } else {
    UnlinkWaitNode(&t->waitNode);
    top = sp + 1;
  }
  top[-1] = ret;
  top[-2] = reinterpret_cast<uint32_t>(x);
  t->savedEsp = top - 2;
  t->resume = RTSRaiseAtResume;
}

// Sends a blocked grain, claimed by the caller, to the handler of its resume address with X.
// A grain queued on a semaphore keeps the address of its result byte on top of its stack: that
// word takes the resume address, so the handler sees the stack as the lock's return leaves it.
void RaiseAtResume(GrainRecord *t, void *x, int self, int reusedTop = 0) {
  auto *sp = static_cast<uint32_t *>(t->savedEsp) - 2 + reusedTop;
  sp[0] = reinterpret_cast<uint32_t>(x);
  sp[1] = reinterpret_cast<uint32_t>(t->resume);
  t->savedEsp = sp;
  t->resume = RTSRaiseAtResume;
  RecordAtLevelZero(t, kPendingAbort | ABORT_DELIVERED | ABORT_IN_HANDLER);
  PushHead(self, t);
}

bool Cas64(volatile void *at, uint32_t lo0, uint32_t hi0, uint32_t lo1, uint32_t hi1) {
  LONGLONG want = static_cast<LONGLONG>((static_cast<uint64_t>(hi0) << 32) | lo0);
  LONGLONG put = static_cast<LONGLONG>((static_cast<uint64_t>(hi1) << 32) | lo1);
  return InterlockedCompareExchange64(static_cast<volatile LONGLONG *>(const_cast<void *>(at)), put, want) == want;
}

// AbortResumeStub: nop; add dword ptr [ebx+0x18], 0x100; push old resume; push X;
// mov ecx, block; jmp to the redirect.
void BuildStub(uint8_t *b, void *oldResume, void *x, uint8_t *redirect = RTSAbortRedirectCritical) {
  uint8_t *p = b + 4;
  *p++ = 0x90;
  *p++ = 0x81; *p++ = 0x43; *p++ = GR_ABORT_WORD;
  *reinterpret_cast<uint32_t *>(p) = kLevel; p += 4;   // the flags are set by the redirect, not added
  *p++ = 0x68; *reinterpret_cast<uint32_t *>(p) = reinterpret_cast<uint32_t>(oldResume); p += 4;
  *p++ = 0x68; *reinterpret_cast<uint32_t *>(p) = reinterpret_cast<uint32_t>(x); p += 4;
  *p++ = 0xB9; *reinterpret_cast<uint32_t *>(p) = reinterpret_cast<uint32_t>(b); p += 4;
  *p++ = 0xE9;
  *reinterpret_cast<int32_t *>(p) = static_cast<int32_t>(reinterpret_cast<uint32_t>(redirect) -
                                                         reinterpret_cast<uint32_t>(b + 32));
  FlushInstructionCache(GetCurrentProcess(), b, 32);
}

void PrintLocked(const char *text) {
  RTSC_ConsoleLockStream();
  RTSC_Print(text);
  RTSC_ConsoleUnlockStream();
}
}  // namespace

// A trace tag on the console, without a line end.
extern "C" RTSC_CODE void RTSC_PrintTrace(const char *text) { PrintLocked(text); }

namespace {

void PrintAfterResume(const char *format, uint32_t eip, uint32_t esp, int w, GrainRecord *t) {
  RTSC_ConsoleLockStream();
  RTSC_printf(format, eip, esp, w, reinterpret_cast<uint32_t>(t));
  RTSC_ConsoleUnlockStream();
}

}  // namespace

extern "C" {

// The stubs are machine code: their 32-byte blocks come from executable memory of their own,
// on a free list that the redirect gives them back to.
volatile LONG gAbortStubLock;
void *volatile gAbortStubFreeList;

RTSC_CODE void *RTSC_TakeStubBlock(void) {
  while (InterlockedExchange(&gAbortStubLock, 1) != 0) YieldProcessor();
  if (gAbortStubFreeList == nullptr) {
    const uint32_t bytes = 64 * 1024;
    auto *area = static_cast<uint8_t *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (area == nullptr) RTSC_C_Disaster(L"No executable memory for abort stubs");
    for (uint32_t off = 0; off < bytes; off += 32) {
      *reinterpret_cast<void **>(area + off) = gAbortStubFreeList;
      gAbortStubFreeList = area + off;
    }
  }
  void *block = gAbortStubFreeList;
  gAbortStubFreeList = *static_cast<void **>(block);
  MemoryBarrier();
  gAbortStubLock = 0;
  return block;
}

RTSC_CODE void RTSC_GiveStubBlock(void *block) {
  while (InterlockedExchange(&gAbortStubLock, 1) != 0) YieldProcessor();
  *static_cast<void **>(block) = gAbortStubFreeList;
  gAbortStubFreeList = block;
  MemoryBarrier();
  gAbortStubLock = 0;
}

enum { INTERRUPT_GONE = 0, INTERRUPT_DONE = 1, INTERRUPT_NOT_NOW = 3, INTERRUPT_PARENT_DONE = 5 };

// The abort of T, running on w, whose thread the caller holds suspended with its context in c:
// recorded, or T redirected to its clone or its handler.  set0 and set3 name the activity of a
// failed context write for classes 0 and 3.  nativeStack: the caller prints the trace once the
// thread runs again, since the suspended thread may hold the console.
static RTSC_CODE int InterruptSuspended(void *x, int w, GrainRecord *t, HANDLE thread, CONTEXT &c, const char *set0,
                                        const char *set3, bool &nativeStack) {
  int result = INTERRUPT_DONE;
  nativeStack = false;
  if (Level(t->abortWord) != 0) {
    t->pendingAbortException = x;
    RecordInRegion(t, kPendingAbort);
  } else if (OnNativeStack(w, c.Esp) && !InRegion(c.Eip)) {
    nativeStack = true;
    t->pendingAbortException = x;
    RecordAtLevelZero(t, kPendingAbort | ABORT_IN_HANDLER);
  } else if (OnNativeStack(w, c.Esp)) {
    result = INTERRUPT_NOT_NOW;   // switching grains: it is a grain of the queue in a moment
  } else {
    uint32_t datum = 0;
    switch (RTSC_ClassifyInterruptPC(c.Eip, &datum)) {
      case 0:
        if (!UsableClone(c.Eip)) {
          result = INTERRUPT_NOT_NOW;
          break;
        }
        c.Eip = datum;
        t->pendingAbortException = x;
        RecordAtLevelZero(t, kPendingAbort | ABORT_IN_HANDLER);
        if (!SetThreadContext(thread, &c)) RTSC_WindowsApiFailure("SetThreadContext", set0);
        break;
      case 1:
        t->pendingAbortException = x;
        RecordAtLevelZero(t, kPendingAbort | ABORT_IN_HANDLER);
        break;
      case 3:
        c.Eip = datum;
        c.Edi = reinterpret_cast<DWORD>(x);
        t->pendingAbortException = x;
        RecordAtLevelZero(t, kPendingAbort | ABORT_DELIVERED | ABORT_IN_HANDLER);
        if (!SetThreadContext(thread, &c)) RTSC_WindowsApiFailure("SetThreadContext", set3);
        break;
      default:
        result = INTERRUPT_NOT_NOW;
    }
  }
  return result;
}

// The control and integer registers of a worker thread the caller has suspended.
static CONTEXT SuspendedContext(HANDLE thread, const char *activity) {
  CONTEXT c{};
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (!GetThreadContext(thread, &c)) RTSC_WindowsApiFailure("GetThreadContext", activity);
  return c;
}

static void PrintNativeStackAbort(const CONTEXT &c, int w, GrainRecord *t) {
  PrintAfterResume("InterruptParent11a: Trying to abort PC = %x while using Windows stack %x when propagating "
                   "exception on threadID %u grain %x\n",
                   c.Eip, c.Esp, w, t);
}

RTSC_CODE int RTSC_InterruptGranule(void *x, int w, GrainRecord *t, GrainRecord *) {
  HANDLE thread = gWorkerThreadHandle[w];
  SuspendThread(thread);
  // The suspension may land only later: the context read waits for it, so the grain and state
  // words are read after it and match the registers.
  CONTEXT c = SuspendedContext(thread, "RTSC_InterruptGranule");
  if (CurrentGrainOf(w) != t || t->state != static_cast<uintptr_t>(w)) {
    ResumeThread(thread);
    return INTERRUPT_GONE;
  }
  bool nativeStack;
  const int result = InterruptSuspended(x, w, t, thread, c, "RTSC_InterruptGranule", "RTSC_InterruptGranule2", nativeStack);
  ResumeThread(thread);
  if (nativeStack) PrintNativeStackAbort(c, w, t);
  return result;
}

// Result 4: the parent is inside code that cannot take the exception now; the caller retries.
enum { INTERRUPT_PARENT_BUSY = 4 };

RTSC_CODE int RTSC_InterruptParentGranule(void *x, int w, GrainRecord *p, GrainRecord *aborting) {
  RTSC_ConsoleLockStream();
  RTSC_printf("Entering RTSC_InterruptParentGranule\n");
  RTSC_printf("pException %x threadID %u pGranuleToAbort %x\n", reinterpret_cast<uint32_t>(x), w,
              reinterpret_cast<uint32_t>(p));
  RTSC_printf("pAbortingGranule %x\n", reinterpret_cast<uint32_t>(aborting));
  RTSC_ConsoleUnlockStream();
  HANDLE thread = gWorkerThreadHandle[w];
  SuspendThread(thread);
  CONTEXT c = SuspendedContext(thread, "RTSC_InterruptGranule2");   // waits for the suspension
  if (CurrentGrainOf(w) != p || p->state != static_cast<uintptr_t>(w)) {
    ResumeThread(thread);
    return INTERRUPT_GONE;
  }
  int result = INTERRUPT_PARENT_DONE;
  const char *after = nullptr;
  if (p->abortWord & (ABORT_CHILD_PENDING | ABORT_CHILD_HANDLED)) {
    after = "RTSC_InterruptParentGranule4: Parent already processing previous child exception\n";
    result = INTERRUPT_NOT_NOW;
  } else if (Level(p->abortWord) != 0) {
    p->pendingChildException = x;
    RecordInRegion(p, ABORT_CHILD_PENDING);
  } else if (OnNativeStack(w, c.Esp) && !InRegion(c.Eip)) {
    after = "";
    p->pendingChildException = x;
    RecordAtLevelZero(p, ABORT_CHILD_PENDING | ABORT_IN_HANDLER);
  } else if (OnNativeStack(w, c.Esp)) {
    result = INTERRUPT_PARENT_BUSY;
  } else {
    uint32_t datum = 0;
    switch (RTSC_ClassifyInterruptPC(c.Eip, &datum)) {
      case 0:
        if (!UsableClone(c.Eip)) {
          result = INTERRUPT_PARENT_BUSY;
          break;
        }
        c.Eip = datum;
        p->pendingChildException = x;
        RecordAtLevelZero(p, ABORT_CHILD_PENDING | ABORT_IN_HANDLER);
        if (!SetThreadContext(thread, &c)) RTSC_WindowsApiFailure("SetThreadContext", "RTSC_InterruptParentGranule");
        break;
      case 1:
        p->pendingChildException = x;
        RecordAtLevelZero(p, ABORT_CHILD_PENDING | ABORT_IN_HANDLER);
        break;
      case 3:
        c.Eip = datum;
        c.Edi = reinterpret_cast<DWORD>(x);
        RecordAtLevelZero(p, ABORT_CHILD_HANDLED | ABORT_IN_HANDLER);
        if (!SetThreadContext(thread, &c)) RTSC_WindowsApiFailure("SetThreadContext", "RTSC_InterruptParentGranule2");
        break;
      default:
        result = INTERRUPT_PARENT_BUSY;
    }
  }
  // The ending child's unit goes back while the parent cannot yet run its handler, which waits
  // for the children still counted.
  if (result == INTERRUPT_PARENT_DONE) InterlockedDecrement(reinterpret_cast<volatile LONG *>(&p->liveChildren));
  ResumeThread(thread);
  if (after != nullptr && *after != 0) PrintLocked(after);
  if (after != nullptr && *after == 0)
    PrintAfterResume("InterruptGranule11a: Trying to abort PC=%x while using Windows stack %x when propagating "
                     "exception on threadID %u grain %x\n",
                     c.Eip, c.Esp, w, p);
  return result;
}

enum { HAND_CHILD_DONE = 0, HAND_TO_JOIN_HANDLER = 1, HAND_DELIVERED = 2 };

// The exception x leaves the static child (already dead) for its parent p.  Runs on the child's
// worker's native stack.  When p takes the exception while it runs or sits queued, the child's
// unit of p's count is given back before p can run its handler; otherwise the caller gives it
// back as a die does.
RTSC_CODE int RTSC_HandToParent(GrainRecord *child, GrainRecord *p, void *x) {
  const int self = RTSC_CurrentWorkerNumber();
  PrintLocked("P!");
  uint32_t delay = 0;
  for (;; Backoff(delay)) {
    const uint32_t word = p->abortWord;
    if (word & ABORT_CHILD_HANDLED) {
      RTSC_FreeExceptionObject(x);
      return HAND_CHILD_DONE;
    }
    if (word & ABORT_CHILD_PENDING) continue;
    const uintptr_t s = p->state;
    if (s == GRAIN_WAITING_FOR_CHILDREN) {
      const uint32_t c = static_cast<uint32_t>(p->liveChildren);
      if (!Cas64(&p->state, GRAIN_WAITING_FOR_CHILDREN, c, GRAIN_CLAIMED, c)) continue;
      if (p->abortWord & ABORT_IN_HANDLER) {
        RTSC_FreeExceptionObject(x);
        InterlockedExchange(reinterpret_cast<volatile LONG *>(&p->state), GRAIN_WAITING_FOR_CHILDREN);
        return HAND_CHILD_DONE;
      }
      RecordAtLevelZero(p, ABORT_CHILD_HANDLED | ABORT_IN_HANDLER);
      return HAND_TO_JOIN_HANDLER;
    }
    if (s <= GRAIN_RUNNING_MAX) {
      // The parent may be about to wait: give it a while before it is interrupted.
      if (delay < 256) continue;
      const int w = static_cast<int>(s);
      int result;
      {
        InterruptLocks locks(self, w);
        result = RTSC_InterruptParentGranule(x, w, p, nullptr);
      }
      if (result == INTERRUPT_PARENT_DONE) return HAND_DELIVERED;
      continue;
    }
    if (s > GRAIN_STATE_LAST) {
      // Queued (perhaps behind this very child on this worker): a stub hands it the exception
      // when it is next dispatched.
      void *resume = p->resume;
      const uint32_t link = static_cast<uint32_t>(p->state);
      if (link <= GRAIN_STATE_LAST) continue;
      auto *block = static_cast<uint8_t *>(RTSC_TakeStubBlock());
      BuildStub(block, resume, x, RTSChildExceptionRedirect);
      if (!Cas64(&p->resume, reinterpret_cast<uint32_t>(resume), link, reinterpret_cast<uint32_t>(block + 4), link)) {
        RTSC_GiveStubBlock(block);
        continue;
      }
      return HAND_DELIVERED;   // the stub gives the child's unit back when the parent runs it
    }
    // Claimed by another routine, blocked or entering a wait: look again soon.
    delay = 0;
    Sleep(0);
  }
  (void)child;
}

RTSC_CODE int RTSC_InterruptAndDoomGranule(GrainRecord *g, int w, GrainRecord *) {
  int self = RTSC_CurrentWorkerNumber();
  InterlockedIncrement(reinterpret_cast<volatile LONG *>(&gDoNotInterruptCount[self]));
  HANDLE thread = gWorkerThreadHandle[w];
  SuspendThread(thread);
  CONTEXT c = SuspendedContext(thread, "RTSC_InterruptAndDoomGranule");
  int result = 0;
  if (g->state == static_cast<uintptr_t>(w)) {
    g->doomed = 1;
    result = 1;
  }
  ResumeThread(thread);
  InterlockedDecrement(reinterpret_cast<volatile LONG *>(&gDoNotInterruptCount[self]));
  return result;
}

// The abort core: T is aborted with X by the current grain C, which is inside a delay-abort
// region until the register-level caller leaves it.
RTSC_CODE void RTSC_GrainAbortCore(GrainRecord *t, void *x, GrainRecord *current) {
  const int self = RTSC_CurrentWorkerNumber();
  gAsyncAborts++;
  RTSC_ConsoleLockStream();
  RTSC_Print("A!");
  RTSC_ConsoleUnlockStream();
  uint32_t delay = 0;
  for (;; Backoff(delay)) {
    const uintptr_t s = t->state;
    if (s >= GRAIN_UNBORN && s <= GRAIN_SUSPENDED) return;
    if (s == GRAIN_ENTERING_WAIT || s == GRAIN_CLAIMED) continue;
    if (s == GRAIN_WAITING_FOR_CHILDREN) {
      const uint32_t c = static_cast<uint32_t>(t->liveChildren);
      if (!Cas64(&t->state, GRAIN_WAITING_FOR_CHILDREN, c, GRAIN_CLAIMED, c + 1)) continue;
      if (Level(t->abortWord) != 0) {
        t->pendingAbortException = x;
        RecordInRegion(t, kPendingAbort);
        // Give the claim's unit back and the state with it, in one step; when only that unit is
        // left every child has ended meanwhile and the grain becomes ready.
        for (;;) {
          const uint32_t n = static_cast<uint32_t>(t->liveChildren);
          if (n == 1) {
            PushHead(self, t);
            break;
          }
          if (Cas64(&t->state, GRAIN_CLAIMED, n, GRAIN_WAITING_FOR_CHILDREN, n - 1)) break;
        }
      } else {
        t->pendingAbortException = x;
        RaiseAtResume(t, x, self);   // it keeps the unit: it runs again
      }
      return;
    }
    if (s == GRAIN_BLOCKED_ON_SEMAPHORE) {
      if (InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(&t->state), GRAIN_CLAIMED,
                                     GRAIN_BLOCKED_ON_SEMAPHORE) != GRAIN_BLOCKED_ON_SEMAPHORE)
        continue;
      auto *sem = static_cast<volatile int32_t *>(t->waitNode.object);
      if (InterlockedExchange(reinterpret_cast<volatile LONG *>(sem), SEM_LOCK_HELD) == SEM_LOCK_HELD) {
        t->state = GRAIN_BLOCKED_ON_SEMAPHORE;
        continue;
      }
      if (Level(t->abortWord) != 0) {
        t->pendingAbortException = x;
        RecordInRegion(t, kPendingAbort);
        *sem = SEM_LOCK_FREE;
        t->state = GRAIN_BLOCKED_ON_SEMAPHORE;
      } else {
        WaitNode *n = &t->waitNode;
        n->previous->next = n->next;
        n->next->previous = n->previous;
        *sem = SEM_LOCK_FREE;
        t->pendingAbortException = x;
        RaiseAtResume(t, x, self, 1);
      }
      return;
    }
    if (s == GRAIN_BLOCKED_ON_EVENTS) {
      if (InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(&t->state), GRAIN_CLAIMED,
                                     GRAIN_BLOCKED_ON_EVENTS) != GRAIN_BLOCKED_ON_EVENTS)
        continue;
      // The wake token decides between a signaller and this abort: whoever takes it queues the
      // grain.  A signaller that took it first queues it; the abort then finds it queued.
      void *token = InterlockedExchangePointer(const_cast<void **>(&t->wakeToken), nullptr);
      if (token == nullptr) {
        t->state = GRAIN_BLOCKED_ON_EVENTS;
        continue;
      }
      t->pendingAbortException = x;
      if (Level(t->abortWord) != 0) {
        // Inside a region the grain waits on; the token goes back for the signaller.
        t->wakeToken = token;
        RecordInRegion(t, kPendingAbort);
        t->state = GRAIN_BLOCKED_ON_EVENTS;
        return;
      }
      LeaveEventWait(t, x);
      RecordAtLevelZero(t, kPendingAbort | ABORT_DELIVERED | ABORT_IN_HANDLER);
      PushHead(self, t);
      return;
    }
    if (s > GRAIN_STATE_LAST) {
      // Queued: the stub is installed only if {resume address, link} is still the pair read.
      void *resume = t->resume;
      const uint32_t link = static_cast<uint32_t>(t->state);
      if (link <= GRAIN_STATE_LAST) continue;
      if (!Cas64(&t->resume, reinterpret_cast<uint32_t>(resume), link, reinterpret_cast<uint32_t>(resume), link))
        continue;
      auto *block = static_cast<uint8_t *>(RTSC_TakeStubBlock());
      BuildStub(block, resume, x);
      if (!Cas64(&t->resume, reinterpret_cast<uint32_t>(resume), link, reinterpret_cast<uint32_t>(block + 4), link)) {
        RTSC_GiveStubBlock(block);
        continue;
      }
      return;
    }
    // Running on worker s.
    const int w = static_cast<int>(s);
    if (w == self) {
      // The grain aborts itself (or its own team): the caller's region delivers it at its exit.
      if (t == current) {
        t->pendingAbortException = x;
        RecordInRegion(t, kPendingAbort);
        return;
      }
      continue;
    }
    int result;
    {
      InterruptLocks locks(self, w);
      result = RTSC_InterruptGranule(x, w, t, current);
    }
    if (result == INTERRUPT_DONE) return;
  }
}

// ---- recruits ---------------------------------------------------------------------------------
// A grain joins a team under its own team word (0 while held) and the team's member list (-1
// while held), in that order.  A grain that waits is claimed first, as the abort core claims
// it; a queued one has its resume address diverted to RTSGrainDoomResume, which waits for the
// team word; a running one is linked while its worker's thread is suspended.  Locks that a
// claimed or suspended grain may need are only tried: on contention the claim is given back
// and the recruit starts again.

enum { RECRUIT_REFUSED = 0, RECRUIT_DONE = 1, RECRUIT_ABORT_TEAM = 2, RECRUIT_CALLER_ABORTED = 3 };

namespace {

constexpr uint32_t kListHeld = static_cast<uint32_t>(TM_LIST_HELD);
constexpr uintptr_t kNoTeam = static_cast<uintptr_t>(GR_NO_TEAM);

// The member list, waited for: the head.
uint32_t TakeTeamList(TeamRecord *m) {
  uint32_t head = InterlockedExchange(reinterpret_cast<volatile LONG *>(&m->list), kListHeld);
  if (head != kListHeld) return head;
  gTeamSyncStatistics.retries++;
  uint32_t delay = 1;
  do {
    gTeamSyncStatistics.iterations += delay;
    gTeamSyncStatistics.delays++;
    for (uint32_t i = 0; i < delay; ++i) YieldProcessor();
    delay = delay * 2 + 1 > 511 ? 511 : delay * 2 + 1;
  } while (m->list == kListHeld ||
           (head = InterlockedExchange(reinterpret_cast<volatile LONG *>(&m->list), kListHeld)) == kListHeld);
  return head;
}

// The member list, tried a bounded number of rounds: the head, or kListHeld.
uint32_t TryTeamList(TeamRecord *m, SpinLockStatistics &stats, uint32_t rounds) {
  uint32_t delay = 1;
  for (uint32_t r = 0;; ++r) {
    const uint32_t head = InterlockedExchange(reinterpret_cast<volatile LONG *>(&m->list), kListHeld);
    if (head != kListHeld) return head;
    if (r == rounds) return kListHeld;
    if (r == 0) stats.retries++;
    stats.iterations += delay;
    stats.delays++;
    for (uint32_t i = 0; i < delay; ++i) YieldProcessor();
    delay = delay * 2 + 1 > 511 ? 511 : delay * 2 + 1;
  }
}

// Link g at the head of m's list (head = the list's value when taken) and release the list.
void LinkAndRelease(TeamRecord *m, GrainRecord *g, uint32_t head) {
  g->teamNext = reinterpret_cast<GrainRecord *>(head);
  if (head != GR_TEAM_LIST_END) reinterpret_cast<GrainRecord *>(head)->teamPrev = g;
  m->status = TEAM_HAS_MEMBERS;
  MemoryBarrier();
  m->list = reinterpret_cast<uint32_t>(g);
}

enum LinkResult { LINKED, REFUSED, TEAM_OVER, BUSY };

// g is held (claimed, diverted or current): link it into m under its team word, one try of the
// word, a bounded one of the list.  TEAM_OVER: m is finished or aborting and g stays out.
LinkResult LinkHeld(GrainRecord *g, TeamRecord *m) {
  void *old = InterlockedExchangePointer(const_cast<void **>(&g->team), nullptr);
  if (old == nullptr) return BUSY;
  if (reinterpret_cast<uintptr_t>(old) != kNoTeam) {
    g->team = old;
    return REFUSED;
  }
  const uint32_t head = TryTeamList(m, gTeamSyncStatistics, 16);
  if (head == kListHeld) {
    g->team = old;
    return BUSY;
  }
  if (m->status >= TEAM_FINISHED) {
    m->list = head;
    g->team = old;
    return TEAM_OVER;
  }
  LinkAndRelease(m, g, head);
  g->team = m;
  return LINKED;
}

// A claim of a waiting-for-children grain goes back with its extra unit; when only that unit is
// left, every child ended meanwhile and the grain becomes ready.
void UnclaimChildren(GrainRecord *g, int self) {
  for (;;) {
    const uint32_t n = static_cast<uint32_t>(g->liveChildren);
    if (n == 1) {
      PushHead(self, g);
      return;
    }
    if (Cas64(&g->state, GRAIN_CLAIMED, n, GRAIN_WAITING_FOR_CHILDREN, n - 1)) return;
  }
}

// The trace and the count of an abort by a recruit into a finished team.
void Announce(bool &announced) {
  gAsyncAborts++;
  PrintLocked("A!");
  announced = true;
}

}  // namespace

// G running on w (the caller holds the interrupt locks): linked into M while w's thread is
// suspended, or aborted there when M is finished or aborting.  0: G no longer runs on w, or it
// cannot be changed now (a lock it may hold is busy, or it is in code that may not be cut
// short): retry; 1: linked; 2: G belongs to another team; 4: aborted.
RTSC_CODE int RTSC_InterruptAndRecruitGranule(GrainRecord *g, int w, TeamRecord *m, GrainRecord *) {
  const int self = RTSC_CurrentWorkerNumber();
  InterlockedIncrement(reinterpret_cast<volatile LONG *>(&gDoNotInterruptCount[self]));
  HANDLE thread = gWorkerThreadHandle[w];
  // A failure here reports the doom's activity: the recruit shares the doom's report.
  SuspendThread(thread);
  CONTEXT c = SuspendedContext(thread, "RTSC_InterruptAndDoomGranule");
  int result = 0;
  bool nativeStack = false;
  if (CurrentGrainOf(w) == g && g->state == static_cast<uintptr_t>(w)) {
    // The suspended thread may itself hold the list: tried, never waited for.
    const uint32_t head = TryTeamList(m, gMiscellaneousStatistics, 8);
    if (head == kListHeld) {
      result = 0;
    } else if (m->status >= TEAM_FINISHED) {
      m->list = head;
      // An abort that cannot be recorded now is tried again rather than lost.
      result = InterruptSuspended(&RTSInternalAbortObject, w, g, thread, c, "RTSC_InterruptAndRecruitGranule",
                                  "RTSC_InterruptAndRecruitGranule2", nativeStack) == INTERRUPT_DONE
                   ? 4
                   : 0;
    } else {
      void *old = InterlockedExchangePointer(const_cast<void **>(&g->team), nullptr);
      if (old == nullptr) {
        m->list = head;
        result = 0;
      } else if (reinterpret_cast<uintptr_t>(old) != kNoTeam) {
        g->team = old;
        m->list = head;
        result = 2;
      } else {
        LinkAndRelease(m, g, head);
        g->team = m;
        result = 1;
      }
    }
  }
  ResumeThread(thread);
  InterlockedDecrement(reinterpret_cast<volatile LONG *>(&gDoNotInterruptCount[self]));
  if (nativeStack) PrintNativeStackAbort(c, w, g);
  return result;
}

// The recruit of G into M by the current grain C, which is inside a delay-abort region for the
// whole recruit.  RECRUIT_ABORT_TEAM: G ended by an exception, the caller aborts M;
// RECRUIT_CALLER_ABORTED: an abort of C waits to be delivered at the region's exit.
RTSC_CODE int RTSC_TeamRecruitCore(GrainRecord *g, TeamRecord *m, GrainRecord *current) {
  const int self = RTSC_CurrentWorkerNumber();
  bool announced = false;
  uint32_t delay = 0;
  for (;; Backoff(delay)) {
    const uintptr_t s = g->state;
    if (s >= GRAIN_FINISHED_BY_EXCEPTION && s <= GRAIN_SUSPENDED)
      return reinterpret_cast<uintptr_t>(g->exception) != static_cast<uintptr_t>(GR_NO_EXCEPTION) ? RECRUIT_ABORT_TEAM
                                                                                                  : RECRUIT_DONE;
    if (s == GRAIN_UNBORN || s == GRAIN_ENTERING_WAIT || s == GRAIN_CLAIMED) continue;
    LinkResult r;
    if (s == GRAIN_WAITING_FOR_CHILDREN) {
      const uint32_t n = static_cast<uint32_t>(g->liveChildren);
      if (n == 0xFFFFFFFFu || !Cas64(&g->state, GRAIN_WAITING_FOR_CHILDREN, n, GRAIN_CLAIMED, n + 1)) continue;
      r = LinkHeld(g, m);
      UnclaimChildren(g, self);
    } else if (s == GRAIN_BLOCKED_ON_SEMAPHORE || s == GRAIN_BLOCKED_ON_EVENTS) {
      if (InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(&g->state), GRAIN_CLAIMED, s) != static_cast<LONG>(s))
        continue;
      if (s == GRAIN_BLOCKED_ON_SEMAPHORE) {
        // A granting unlock holds the semaphore's lock: it finishes before the grain is linked.
        auto *sem = static_cast<volatile int32_t *>(g->waitNode.object);
        if (InterlockedExchange(reinterpret_cast<volatile LONG *>(sem), SEM_LOCK_HELD) == SEM_LOCK_HELD) {
          g->state = s;
          continue;
        }
        *sem = SEM_LOCK_FREE;
      }
      r = LinkHeld(g, m);
      InterlockedExchange(reinterpret_cast<volatile LONG *>(&g->state), static_cast<LONG>(s));
    } else if (s > GRAIN_STATE_LAST) {
      // Queued: {resume address, link} confirmed, then diverted under the team word so that the
      // grain cannot pass its end before it is linked.
      void *resume = g->resume;
      const uint32_t link = static_cast<uint32_t>(g->state);
      if (link <= GRAIN_STATE_LAST) continue;
      if (!Cas64(&g->resume, reinterpret_cast<uint32_t>(resume), link, reinterpret_cast<uint32_t>(resume), link))
        continue;
      void *old = InterlockedExchangePointer(const_cast<void **>(&g->team), nullptr);
      if (old == nullptr) continue;
      if (reinterpret_cast<uintptr_t>(old) != kNoTeam) {
        g->team = old;
        return RECRUIT_REFUSED;
      }
      if (!Cas64(&g->resume, reinterpret_cast<uint32_t>(resume), link, reinterpret_cast<uint32_t>(RTSGrainDoomResume),
                 link)) {
        g->team = old;
        continue;
      }
      if (resume != reinterpret_cast<void *>(RTSGrainDoomResume)) {
        if (g->divertedResumePC[0] == nullptr)
          g->divertedResumePC[0] = resume;
        else
          g->divertedResumePC[1] = resume;
      }
      const uint32_t head = TakeTeamList(m);
      if (m->status >= TEAM_FINISHED) {
        m->list = head;
        g->team = old;
        r = TEAM_OVER;
      } else {
        LinkAndRelease(m, g, head);
        g->team = m;
        r = LINKED;
      }
    } else {
      // Running on worker s.
      const int w = static_cast<int>(s);
      if (w == self) {
        if (g != current) continue;
        r = LinkHeld(g, m);   // the caller recruits itself
      } else {
        // Into a finished team the grain is aborted: the trace comes first, as the abort core
        // prints it, and is printed only once the thread runs when the team finished meanwhile.
        if (!announced && m->status >= TEAM_FINISHED) Announce(announced);
        int result;
        {
          InterruptLocks locks(self, w);
          result = RTSC_InterruptAndRecruitGranule(g, w, m, current);
        }
        if (result == 4) {
          if (!announced) Announce(announced);
          return RECRUIT_DONE;
        }
        if (result == 1) return RECRUIT_DONE;
        if (result == 2) return RECRUIT_REFUSED;
        // An abort of the caller recorded meanwhile used up the recruit's level: delivered now.
        if (Level(current->abortWord) == 0) return RECRUIT_CALLER_ABORTED;
        continue;
      }
    }
    if (r == BUSY) continue;
    if (r == REFUSED) return RECRUIT_REFUSED;
    if (r == TEAM_OVER) {
      if (announced) gAsyncAborts--;   // the core counts it again
      RTSC_GrainAbortCore(g, &RTSInternalAbortObject, current);
    }
    return RECRUIT_DONE;
  }
}

}  // extern "C"

