// The worker records, the static grain records and the per-worker words of RTSRecords.h: the
// scheduler writes them, every room reads them.
#include "RTSRecords.h"

extern "C" {
uint32_t gWorkerCount = 1;

// Steal locks start free (any non-zero value); queue locks are set by InitWorkerRecords.
const WorkerRecord kFreshWorkerRecord = [] {
    WorkerRecord r{};
    r.stealLock = QUEUE_LOCK_INITIAL;
    return r;
}();
// The list needs one entry for each of the 32 workers. An omitted entry would be zero-filled, and
// a zero steal lock means held, with no holder to release it.
alignas(WORKER_RECORD_SIZE) WorkerRecord gWorkerRecords[MAX_WORKERS] = {
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord,
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord,
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord,
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord,
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord,
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord,
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord,
    kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord, kFreshWorkerRecord};

// Each row is 256 bytes and aligned to 256, so a slot's address gives both worker and slot:
// gDequeSlots[2][1] lies 2 * 256 + 4 = 516 bytes from the start.
alignas(DEQUE_BYTES) GrainRecord *volatile gDequeSlots[MAX_WORKERS][DEQUE_SLOTS];

// The tail grain's state word holds this address; a zero link there would read as running on
// worker 0.
alignas(64) GrainRecord EndOfReadyQueueMarker;
alignas(64) GrainRecord MainGrain;
// A zeroed state word would mean running on worker 0, so this record starts with an explicit code.
alignas(64) GrainRecord IdleGrain = [] {
    GrainRecord g{};
    g.state = GRAIN_DEAD;
    return g;
}();

volatile uint32_t gReadyWorkersMask;
volatile uint32_t gLiveWorkersMask;
volatile int32_t gPendingForeignCompletions;
volatile int32_t gProgramFinished;
volatile int32_t gWorkersStarting;
uint32_t gStealRandomState = 0x92D68CA2;

void *gWorkerTeb[MAX_WORKERS];
void *gWorkerThreadHandle[MAX_WORKERS];
uint32_t gWorkerThreadId[MAX_WORKERS];
uint32_t gWorkerNumberWord[MAX_WORKERS];
volatile uint8_t gWorkerAlive[MAX_WORKERS];
// Spelled out because {-1} would set element 0 only and leave the other interrupt locks at 0,
// which is held.
#define RTS_ALL32(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, \
                     v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
volatile int32_t gWorkerInterruptLock[MAX_WORKERS] = {RTS_ALL32(-1)};
volatile int32_t gDoNotInterruptCount[MAX_WORKERS] = {RTS_ALL32(1)};
volatile int32_t gActivityCode[MAX_WORKERS] = {RTS_ALL32(ACTIVITY_NONE)};
volatile int32_t gInSystemCode[MAX_WORKERS];
volatile int32_t gTimeSliceRequest[MAX_WORKERS];
volatile int32_t gDebuggerFreeze[MAX_WORKERS];
#undef RTS_ALL32

void *gMainStackBlockStart, *gMainStackBlockEnd;

// Each record fills 64 bytes, so counters of different lock families do not share a line.
SpinLockStatistics gIdleSpinStatistics;
SpinLockStatistics gLocalQueueStatistics;
SpinLockStatistics gStealSyncStatistics;
uint32_t gStealAttempts, gSteals, gWorkRediscovered;
uint32_t gIdleSleeps, gIdleSleepMilliseconds;
}

// Each record names its own deque before anything runs.
[[maybe_unused]] static const bool kDequesNamed = [] {
    // Runs after gWorkerRecords is initialised, because the copied template leaves dequeSlots
    // null.
    for (uint32_t i = 0; i < MAX_WORKERS; ++i) gWorkerRecords[i].dequeSlots = gDequeSlots[i];
    return true;
}();
