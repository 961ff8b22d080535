// The two control records that the register-level routines and the ordinary functions share:
// the per-worker WorkerRecord and the per-grain GrainRecord, the grain state codes and the
// spin-lock statistics record. Offsets are macros so that .S files can use them; the C++
// structures below are checked against every macro.
#pragma once
#include "RTSLayout.h"

// ---------------------------------------------------------------------------------------------
// WorkerRecord: 256 bytes, one per worker, record i at gWorkerRecords + 256 * i.
#define WORKER_RECORD_SIZE 0x100
#define WORKER_RECORD_SHIFT 8
#define WR_HEAD 0x00          /* first grain of the ready queue, 0 = empty */
#define WR_TAIL 0x04          /* last grain of the ready queue (stale while head is 0) */
#define WR_LENGTH 0x08        /* queued grains minus gReadyQueueLength; negative = short */
#define WR_INDEX 0x0c         /* worker number */
#define WR_BIT 0x10           /* 1 << worker number */
#define WR_NOTBIT 0x14        /* ~bit */
#define WR_DEQUE_TOP 0x18     /* one past the newest deque index; written by the owner only */
#define WR_DEQUE_SLOTS 0x1c   /* this worker's DEQUE_SLOTS slot words */
#define WR_DEQUE_SEEN 0x20    /* the owner's last read of bottom (never above it): a push tests
                                 for room without reading the thieves' line */
#define WR_ZERO0 0x40         /* set to 0 at start */
#define WR_ZERO1 0x44         /* set to 0 at start */
#define WR_QUEUE_LOCK 0x48    /* 0 = held, anything else = free; released with -1 */
#define WR_STEAL_LOCK 0x80    /* same protocol; serialises thieves and native pushers */
#define WR_DEQUE_BOTTOM 0xc0  /* the oldest deque index; written under the steal lock, on a
                                 line of its own: a thief's lock word does not evict it */

// The deque of a worker: slot words indexed by top and bottom modulo DEQUE_SLOTS; a grain in it
// has the address of its slot as its state word.
#define DEQUE_SLOTS 64
#define DEQUE_MASK (DEQUE_SLOTS - 1)
#define DEQUE_BYTES (4 * DEQUE_SLOTS)

// Lock words of the ready queues and the per-worker interrupt locks.
#define QUEUE_LOCK_HELD 0
#define QUEUE_LOCK_RELEASED (-1)
#define QUEUE_LOCK_INITIAL 1

// ---------------------------------------------------------------------------------------------
// GrainRecord: 188 bytes. Words not named here are reserved.
#define GRAIN_RECORD_SIZE 0xbc
#define GR_RESUME 0x00                 /* where the scheduler continues the grain */
#define GR_STATE 0x04                  /* state word: worker number, queue link or state code */
#define GR_LIVE_CHILDREN 0x08          /* live static children + 1; follower: predecessors left */
#define GR_SAVED_ESP 0x0c
#define GR_SAVED_EBP 0x10              /* current activation record */
#define GR_POOL 0x14                   /* current PoolRecord */
#define GR_ABORT_WORD 0x18             /* GrainAbortWord */
// GrainAbortWord: the level (open delay-abort regions and handlers) counts in the upper 24
// bits; the flags of the low byte are only ever set or cleared, never carried into.
#define ABORT_LEVEL_UNIT 0x100
#define ABORT_LEVEL_MASK 0xffffff00
#define ABORT_RECORDED 0x01            /* an abort was recorded (never cleared) */
#define ABORT_PENDING_BIT 0x04         /* an abort waits in GR_PENDING_ABORT_EXCEPTION */
#define ABORT_DELIVERED 0x08           /* an abort went to a handler */
#define ABORT_CHILD_PENDING 0x10       /* a child's exception waits in GR_PENDING_CHILD_EXCEPTION */
#define ABORT_CHILD_HANDLED 0x20       /* a child's exception is being handled */
#define ABORT_IN_HANDLER 0x40
#define ABORT_EVENT_MASK (ABORT_PENDING_BIT | ABORT_CHILD_PENDING)
#define GR_BACK_LINK 0x1c              /* ready-queue neighbour nearer the head */
#define GR_CHAIN_PARENT 0x20           /* in a deque: the group's parent when a static fork queued
                                          the grain, else 0 */
#define GR_CARRIED_UNITS 0x24          /* units of its parent's count that a static child holds
                                          beyond its own (taken over from an ended sibling) */
#define GR_WAIT_NODE 0x28              /* WaitNode, 4 words */
#define GR_WAIT_OBJECT 0x28            /*   object waited on */
#define GR_WAIT_GRAIN 0x2c             /*   waiting grain, or a semaphore's requested count */
#define GR_WAIT_NEXT 0x30
#define GR_WAIT_PREV 0x34
#define GR_WAKE_TOKEN 0x38             /* &WaitResult while wakeable, 0 once a waker took it */
#define GR_EXCEPTION 0x3c              /* ExceptionObject that ended the grain, -1 = none */
#define GR_ARG_WORDS 0x40              /* argument words of an N-argument start */
#define GR_FINISHED_EVENT 0x44         /* EventRecord header {marker, lock, first, last} */
#define GR_FINISHED_MARKER 0x44
#define GR_FINISHED_LOCK 0x48
#define GR_FINISHED_FIRST 0x4c
#define GR_FINISHED_LAST 0x50
#define GR_WAIT_RESULT 0x6c            /* WaitResult, 2 words */
#define GR_WAIT_RESULT_HIGH 0x70
#define GR_PENDING_ABORT_EXCEPTION 0x80
#define GR_PENDING_CHILD_EXCEPTION 0x84
#define GR_DOOMED 0x9c                 /* 1 = the grain frees its own record when it dies */
#define GR_TEAM 0xa0                   /* TeamRecord, -1 = none, 0 = held as a lock */
#define GR_TEAM_NEXT 0xa4              /* 0xfffffff0 = end of the member list */
#define GR_TEAM_PREV 0xa8
#define GR_DIVERTED_PC0 0xac           /* DivertedResumePC, first word */
#define GR_DIVERTED_PC1 0xb0           /* DivertedResumePC, second word */
#define GR_CREATOR_CALL_SITE 0xb8      /* return address of the spawn or draft call */

#define GR_NO_EXCEPTION (-1)
#define GR_NO_TEAM (-1)
#define GR_TEAM_LIST_END 0xfffffff0

// EventRecord: {marker, lock, first waiter, last waiter, value words...}. The record is the
// sentinel of its own waiter ring: its first and last words sit where a WaitNode keeps its
// next and previous links, so one unlink serves nodes and sentinel alike.
#define EV_MARKER 0x00
#define EV_LOCK 0x04                   /* 1 free, 0 held (taken by exchange with 0) */
#define EV_FIRST 0x08
#define EV_LAST 0x0c
#define EV_VALUE 0x10                  /* first value word; the routines get record + EV_VALUE */
#define EV_VALUE2 0x14
#define EV_LOCK_FREE 1
#define EV_LOCK_HELD 0

// TeamRecord: 32 bytes in the memory of compiled code. The member list head is the list's own
// lock (-1 while a routine holds it); members link through GR_TEAM_NEXT and GR_TEAM_PREV. The
// team event at +0x0c has the EventRecord layout (marker 0, value = the team).
#define TM_STATUS 0x00
#define TM_LIST 0x04
#define TM_EXCEPTION 0x08              /* owned ExceptionObject, -1 = none */
#define TM_EVENT 0x0c
#define TM_EVENT_LOCK 0x10
#define TM_EVENT_FIRST 0x14
#define TM_EVENT_LAST 0x18
#define TM_EVENT_VALUE 0x1c
#define TEAM_RECORD_SIZE 0x20
#define TM_LIST_EMPTY GR_TEAM_LIST_END
#define TM_LIST_HELD (-1)
#define TEAM_HAS_MEMBERS 1
#define TEAM_EMPTY 2                   /* no members, no failure since initialise or reset */
#define TEAM_FINISHED 3                /* emptied after an abort or a member's exception */
#define TEAM_ABORTING 4
#define TEAM_DONE_MIN TEAM_EMPTY       /* waits end at this status or above */

// WaitNode: {object waited on (bit 0 set once fired), waiting grain, next, previous}.
#define WN_OBJECT 0x00
#define WN_GRAIN 0x04
#define WN_NEXT 0x08
#define WN_PREV 0x0c
#define WN_SIZE 0x10
#define WN_FIRED 1

// State word: 0..31 = the worker running the grain; an address above GRAIN_STATE_LAST = the
// next grain of the ready queue the grain sits in (EndOfReadyQueueMarker for the tail);
// otherwise one of these codes.
#define GRAIN_RUNNING_MAX 31
#define GRAIN_UNBORN 0x80
#define GRAIN_FINISHED_BY_EXCEPTION 0x81
#define GRAIN_DEAD 0x82
#define GRAIN_DYING 0x83
#define GRAIN_SUSPENDED 0x84
#define GRAIN_WAITING_FOR_CHILDREN 0x85
#define GRAIN_BLOCKED_ON_SEMAPHORE 0x86
#define GRAIN_BLOCKED_ON_EVENTS 0x87
#define GRAIN_ENTERING_WAIT 0x88
#define GRAIN_CLAIMED 0x89
#define GRAIN_STATE_LAST 0x89

// The pair {state word, live-child count} at GR_STATE is claimed by one 8-byte locked
// compare-exchange (lock cmpxchg8b on GR_STATE). For that claim to be sound, every writer of
// either word while other workers may look at it uses a locked instruction: the count only by
// lock add/sub/xadd/cmpxchg (a die that ends the group never stores 0 plainly), the state word
// by xchg or lock cmpxchg once the grain is blocked. GR_CLAIM_PAIR is the offset of the pair.
#define GR_CLAIM_PAIR GR_STATE

// The first activation record of a grain's stack block carries this mark in its first word.
#define BOTTOM_FRAME_MARK 0xa6fc

// The main grain's stack block.
#define MAIN_STACK_BLOCK_SIZE 2048
#define MAIN_STACK_ALLOCATION 4096

// x87 control word of the workers (zero-divide unmasked).
#define RTS_FPU_STANDARD_MODE 0x033B

// Resume-state values of the per-worker activity code.
#define ACTIVITY_NONE (-1)
#define ACTIVITY_GENERAL_POOL_VM 2007

// ---------------------------------------------------------------------------------------------
// SpinLockStatistics: one per lock family, each on a 64-byte boundary of its own.
#define SPINSTAT_ACQUIRES 0x00     /* u32 */
#define SPINSTAT_RETRIES 0x04      /* u32: acquisitions that found the lock held */
#define SPINSTAT_ITERATIONS 0x08   /* u64: busy-wait iterations (sum of back-off lengths) */
#define SPINSTAT_DELAYS 0x10       /* u32: back-off steps */
#define SPINSTAT_ALIGN 64

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

extern "C" {

struct WorkerRecord {
    struct GrainRecord *volatile head;
    struct GrainRecord *volatile tail;
    volatile int32_t length;
    uint32_t index;
    uint32_t bit;
    uint32_t notbit;
    volatile uint32_t dequeTop;
    struct GrainRecord *volatile *dequeSlots;
    uint32_t dequeSeen;
    uint32_t unused24[7];
    uint32_t zero0;
    uint32_t zero1;
    volatile int32_t queueLock;
    uint32_t unused4c[13];
    volatile int32_t stealLock;
    uint32_t unused84[15];
    volatile uint32_t dequeBottom;
    uint32_t unusedC4[15];
};

#ifdef __cplusplus
// A grain is queued in the deque or the list of r (a hint unless r's locks are held).
inline bool QueueHasGrain(const WorkerRecord &r) { return r.head != nullptr || r.dequeTop != r.dequeBottom; }
#endif

struct EventHeader {
    uint32_t marker;
    volatile int32_t lock;
    void *first;
    void *last;
};

struct TeamRecord {
  volatile uint32_t status;
  volatile uint32_t list;
  void *exception;
  uint32_t eventMarker;
  volatile int32_t eventLock;
  void *eventFirst, *eventLast;
  void *eventValue;
};
static_assert(sizeof(TeamRecord) == TEAM_RECORD_SIZE);
static_assert(offsetof(TeamRecord, list) == TM_LIST);
static_assert(offsetof(TeamRecord, exception) == TM_EXCEPTION);
static_assert(offsetof(TeamRecord, eventMarker) == TM_EVENT);
static_assert(offsetof(TeamRecord, eventLock) == TM_EVENT + EV_LOCK);
static_assert(offsetof(TeamRecord, eventFirst) == TM_EVENT + EV_FIRST);
static_assert(offsetof(TeamRecord, eventValue) == TM_EVENT + EV_VALUE);

struct WaitNode {
    void *object;
    void *grainOrCount;
    WaitNode *next;
    WaitNode *previous;
};

struct GrainRecord {
    void *resume;
    volatile uintptr_t state;
    volatile int32_t liveChildren;
    void *savedEsp;
    void *savedEbp;
    void *pool;
    volatile uint32_t abortWord;
    GrainRecord *backLink;
    struct GrainRecord *chainParent;
    volatile uint32_t carriedUnits;
    WaitNode waitNode;
    void *volatile wakeToken;
    void *exception;
    uint32_t argWords;
    EventHeader finishedEvent;
    uint32_t reserved54[6];
    uint32_t waitResult[2];
    uint32_t reserved74[3];
    void *volatile pendingAbortException;
    void *volatile pendingChildException;
    uint32_t reserved88[5];
    volatile uint32_t doomed;
    void *volatile team;
    GrainRecord *teamNext;
    GrainRecord *teamPrev;
    void *divertedResumePC[2];
    uint32_t reservedB4;
    void *creatorCallSite;
};

struct alignas(SPINSTAT_ALIGN) SpinLockStatistics {
    uint32_t acquires;
    uint32_t retries;
    uint64_t iterations;
    uint32_t delays;
};

}  // extern "C"

static_assert(sizeof(WorkerRecord) == WORKER_RECORD_SIZE);
static_assert(WORKER_RECORD_SIZE == 1 << WORKER_RECORD_SHIFT);
static_assert(offsetof(WorkerRecord, head) == WR_HEAD);
static_assert(offsetof(WorkerRecord, tail) == WR_TAIL);
static_assert(offsetof(WorkerRecord, length) == WR_LENGTH);
static_assert(offsetof(WorkerRecord, index) == WR_INDEX);
static_assert(offsetof(WorkerRecord, bit) == WR_BIT);
static_assert(offsetof(WorkerRecord, notbit) == WR_NOTBIT);
static_assert(offsetof(WorkerRecord, zero0) == WR_ZERO0);
static_assert(offsetof(WorkerRecord, zero1) == WR_ZERO1);
static_assert(offsetof(WorkerRecord, queueLock) == WR_QUEUE_LOCK);
static_assert(offsetof(WorkerRecord, stealLock) == WR_STEAL_LOCK);
static_assert(offsetof(WorkerRecord, dequeTop) == WR_DEQUE_TOP);
static_assert(offsetof(WorkerRecord, dequeSlots) == WR_DEQUE_SLOTS);
static_assert(offsetof(WorkerRecord, dequeBottom) == WR_DEQUE_BOTTOM);
static_assert(offsetof(WorkerRecord, dequeSeen) == WR_DEQUE_SEEN);
static_assert((DEQUE_SLOTS & DEQUE_MASK) == 0 && DEQUE_BYTES == 4 * DEQUE_SLOTS);

static_assert(offsetof(EventHeader, marker) == EV_MARKER);
static_assert(offsetof(EventHeader, lock) == EV_LOCK);
static_assert(offsetof(EventHeader, first) == EV_FIRST);
static_assert(offsetof(EventHeader, last) == EV_LAST);
static_assert(sizeof(EventHeader) == EV_VALUE);
static_assert(offsetof(WaitNode, object) == WN_OBJECT);
static_assert(offsetof(WaitNode, grainOrCount) == WN_GRAIN);
static_assert(offsetof(WaitNode, next) == WN_NEXT);
static_assert(offsetof(WaitNode, previous) == WN_PREV);
static_assert(sizeof(WaitNode) == WN_SIZE);
static_assert(offsetof(WaitNode, next) == offsetof(EventHeader, first));
static_assert(offsetof(WaitNode, previous) == offsetof(EventHeader, last));
static_assert(GR_FINISHED_EVENT + EV_LOCK == GR_FINISHED_LOCK);
static_assert(GR_FINISHED_EVENT + EV_FIRST == GR_FINISHED_FIRST);

static_assert(sizeof(GrainRecord) == GRAIN_RECORD_SIZE);
static_assert(offsetof(GrainRecord, resume) == GR_RESUME);
static_assert(offsetof(GrainRecord, state) == GR_STATE);
static_assert(offsetof(GrainRecord, liveChildren) == GR_LIVE_CHILDREN);
static_assert(offsetof(GrainRecord, liveChildren) == GR_CLAIM_PAIR + 4);
static_assert(offsetof(GrainRecord, savedEsp) == GR_SAVED_ESP);
static_assert(offsetof(GrainRecord, savedEbp) == GR_SAVED_EBP);
static_assert(offsetof(GrainRecord, pool) == GR_POOL);
static_assert(offsetof(GrainRecord, abortWord) == GR_ABORT_WORD);
static_assert(offsetof(GrainRecord, backLink) == GR_BACK_LINK);
static_assert(offsetof(GrainRecord, chainParent) == GR_CHAIN_PARENT);
static_assert(offsetof(GrainRecord, carriedUnits) == GR_CARRIED_UNITS);
static_assert(offsetof(GrainRecord, waitNode) == GR_WAIT_NODE);
static_assert(offsetof(GrainRecord, waitNode.object) == GR_WAIT_OBJECT);
static_assert(offsetof(GrainRecord, waitNode.grainOrCount) == GR_WAIT_GRAIN);
static_assert(offsetof(GrainRecord, waitNode.next) == GR_WAIT_NEXT);
static_assert(offsetof(GrainRecord, waitNode.previous) == GR_WAIT_PREV);
static_assert(offsetof(GrainRecord, wakeToken) == GR_WAKE_TOKEN);
static_assert(offsetof(GrainRecord, exception) == GR_EXCEPTION);
static_assert(offsetof(GrainRecord, argWords) == GR_ARG_WORDS);
static_assert(offsetof(GrainRecord, finishedEvent) == GR_FINISHED_EVENT);
static_assert(offsetof(GrainRecord, finishedEvent.marker) == GR_FINISHED_MARKER);
static_assert(offsetof(GrainRecord, finishedEvent.lock) == GR_FINISHED_LOCK);
static_assert(offsetof(GrainRecord, finishedEvent.first) == GR_FINISHED_FIRST);
static_assert(offsetof(GrainRecord, finishedEvent.last) == GR_FINISHED_LAST);
static_assert(offsetof(GrainRecord, waitResult) == GR_WAIT_RESULT);
static_assert(offsetof(GrainRecord, waitResult[1]) == GR_WAIT_RESULT_HIGH);
static_assert(offsetof(GrainRecord, pendingAbortException) == GR_PENDING_ABORT_EXCEPTION);
static_assert(offsetof(GrainRecord, pendingChildException) == GR_PENDING_CHILD_EXCEPTION);
static_assert(offsetof(GrainRecord, doomed) == GR_DOOMED);
static_assert(offsetof(GrainRecord, team) == GR_TEAM);
static_assert(offsetof(GrainRecord, teamNext) == GR_TEAM_NEXT);
static_assert(offsetof(GrainRecord, teamPrev) == GR_TEAM_PREV);
static_assert(offsetof(GrainRecord, divertedResumePC[0]) == GR_DIVERTED_PC0);
static_assert(offsetof(GrainRecord, divertedResumePC[1]) == GR_DIVERTED_PC1);
static_assert(offsetof(GrainRecord, creatorCallSite) == GR_CREATOR_CALL_SITE);

static_assert(sizeof(SpinLockStatistics) == SPINSTAT_ALIGN);
static_assert(offsetof(SpinLockStatistics, acquires) == SPINSTAT_ACQUIRES);
static_assert(offsetof(SpinLockStatistics, retries) == SPINSTAT_RETRIES);
static_assert(offsetof(SpinLockStatistics, iterations) == SPINSTAT_ITERATIONS);
static_assert(offsetof(SpinLockStatistics, delays) == SPINSTAT_DELAYS);

// Scheduler state shared with the other subsystems (defined in RTSRecords.cpp).
extern "C" {
extern uint32_t gWorkerCount;
extern WorkerRecord gWorkerRecords[MAX_WORKERS];
extern GrainRecord *volatile gDequeSlots[MAX_WORKERS][DEQUE_SLOTS];
extern GrainRecord EndOfReadyQueueMarker, MainGrain, IdleGrain;
extern volatile uint32_t gReadyWorkersMask;
extern volatile uint32_t gLiveWorkersMask;
extern volatile int32_t gPendingForeignCompletions;
extern volatile int32_t gProgramFinished;
extern volatile int32_t gWorkersStarting;
extern uint32_t gStealRandomState;

// Per-worker words, indexed by worker number.
extern void *gWorkerTeb[MAX_WORKERS];
extern void *gWorkerThreadHandle[MAX_WORKERS];
extern uint32_t gWorkerThreadId[MAX_WORKERS];
extern uint32_t gWorkerNumberWord[MAX_WORKERS];
extern volatile uint8_t gWorkerAlive[MAX_WORKERS];
extern volatile int32_t gWorkerInterruptLock[MAX_WORKERS];   // 0 = held, -1 = free
extern volatile int32_t gDoNotInterruptCount[MAX_WORKERS];
extern volatile int32_t gActivityCode[MAX_WORKERS];
extern volatile int32_t gInSystemCode[MAX_WORKERS];
extern volatile int32_t gTimeSliceRequest[MAX_WORKERS];
extern volatile int32_t gDebuggerFreeze[MAX_WORKERS];

// The main grain's 2 KB stack block.
extern void *gMainStackBlockStart, *gMainStackBlockEnd;

// Scheduler statistics.
extern SpinLockStatistics gIdleSpinStatistics;     // "Idle Spin"
extern SpinLockStatistics gLocalQueueStatistics;   // "LocalQueue"
extern SpinLockStatistics gStealSyncStatistics;    // "StealSync"
extern uint32_t gStealAttempts, gSteals, gWorkRediscovered;
extern uint32_t gIdleSleeps, gIdleSleepMilliseconds;
}
#endif  // __ASSEMBLER__
