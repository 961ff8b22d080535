// Memory figures and the call-site tables of memory tracking (-Dm): byte counts of a pool and
// of the free lists, the queue and pool dumps, and the tables of the call sites that allocate
// and free pool memory with their end-of-run reports.
//
// The free lists of other workers are followed while their owners run, so a block popped and
// reused meanwhile can lead a walk anywhere: every walk is bounded and visits only addresses of
// dynamic data.
#include <windows.h>
#include <cstdint>
#include "debug/RTSDiagnostics.h"
#include "RTSRecords.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemoryInternal.h"

using namespace rtsmem;

namespace {

constexpr uint32_t kCallerTableSize = 1000;
constexpr uint32_t kCallerScanWords = 10;
// More blocks than any list can hold in a 4 GB address space of 8-byte blocks: a walk that gets
// this far is in a cycle.
constexpr uint32_t kWalkLimit = 1u << 22;

struct CallerEntry {
  uint32_t pc, count, bytes;
};
struct CallerTable {
  volatile int32_t lock;   // -1 free, 0 held
  uint32_t used;
  CallerEntry entries[kCallerTableSize];
};
CallerTable gNewCallerTable = {-1, 0, {}};
CallerTable gFreeCallerTable = {-1, 0, {}};
SpinLockStatistics gCallerTableLockStatistics;

// Blocks on the list starting at block (word 0 links, bit 0 a mark).
RTSC_CODE uint32_t ListLength(uint32_t block) {
  uint32_t n = 0;
  while (block != 0 && n < kWalkLimit) {
    if (!RTSC_IsDynamicDataAddress(block)) break;
    n++;
    block = *reinterpret_cast<const volatile uint32_t *>(block) & ~1u;
  }
  return n;
}

RTSC_CODE uint32_t ThreadQueueHead(uint32_t worker, uint32_t k) {
  const uint8_t *teb = static_cast<const uint8_t *>(gWorkerTeb[worker]);
  if (teb == nullptr) return 0;
  return *reinterpret_cast<const volatile uint32_t *>(teb + AR_SLOT_OFFSET(k));
}

RTSC_CODE void RecordCaller(CallerTable &t, uint32_t start, uint32_t bytes, bool isNew) {
  uint32_t pc = 0;
  if (start != 0) {
    for (uint32_t i = 0; i < kCallerScanWords; i++) {
      uint32_t at = start + 4 * i;
      if (!RTSC_IsReportReadable(at, 4)) break;
      uint32_t w = *reinterpret_cast<const uint32_t *>(at);
      if (w != 0 && w >= gLoadedCodeStart && w <= gLoadedCodeEnd) {
        pc = w;
        break;
      }
    }
  }
  if (pc == 0) {
    RTSC_ConsoleLockStream();
    if (isNew)
      RTSC_printf("RTS: *** Could not determine caller of new for stack %x ***\n", start);
    else
      RTSC_printf("RTS: *** Could not determine caller of free ***\n");
    RTSC_ConsoleUnlockStream();
    return;
  }
  bool lost = false;
  {
    NoInterrupt ni;
    AcquireWord(&t.lock, 0, &gCallerTableLockStatistics);
    uint32_t lo = 0, hi = t.used;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (t.entries[mid].pc < pc) lo = mid + 1;
      else hi = mid;
    }
    if (lo < t.used && t.entries[lo].pc == pc) {
      t.entries[lo].count++;
    } else if (t.used < kCallerTableSize) {
      for (uint32_t i = t.used; i > lo; i--) t.entries[i] = t.entries[i - 1];
      t.entries[lo] = CallerEntry{pc, 1, bytes};
      t.used++;
    } else {
      lost = true;
    }
    __atomic_store_n(&t.lock, -1, __ATOMIC_RELEASE);
  }
  if (lost) {
    RTSC_ConsoleLockStream();
    RTSC_printf("RTS: Too many NEW callers, %x lost\n", pc);
    RTSC_ConsoleUnlockStream();
  }
}

void PrintCallers(const CallerTable &t, const char *title, const char *lineText) {
  RTSC_printf("%s", title);
  RTSC_printf("Frequency Bytes Call Site\n");
  RTSC_printf("--------- ----- ---------\n");
  uint32_t count = 0, bytes = 0;
  for (uint32_t i = 0; i < t.used; i++) {
    const CallerEntry &e = t.entries[i];
    RTSC_printf("%6d %8d  ", e.count, e.bytes * e.count);
    uint32_t next = 0;
    uint32_t location = RTSC_PCToLocation(e.pc, &next);
    RTSC_printf(lineText, location & 0xFFFF);
    RTSC_PrintSourceFile(location >> LOCATION_FILE_SHIFT);
    RTSC_printf("\n");
    count += e.count;
    bytes += e.bytes * e.count;
  }
  RTSC_printf("---------------------------------------------------------------------");
  RTSC_printf("\n%6d %8d  Total\n\n", count, bytes);
}

// The pool's record if v is a live pool; 0 otherwise.  Read before the lock: a released
// pool's lock stays held for ever.
bool LivePool(uint32_t v) {
  if (v == reinterpret_cast<uint32_t>(&gGeneralPool)) return true;
  if (((v - CHUNK_HEADER_SIZE) & (CHUNK_ALIGN - 1)) != 0) return false;
  if (!RTSC_IsDynamicDataAddress(v - CHUNK_HEADER_SIZE)) return false;
  return reinterpret_cast<const volatile PoolRecord *>(v)->self == v;
}

}  // namespace

extern "C" {

RTSC_CODE void RTSC_RecordNewCaller(uint32_t bytes, uint32_t offset) {
  uint32_t tos = ReadSlot(TLS_INDEX_TOS);
  RecordCaller(gNewCallerTable, tos == 0 ? 0 : tos + offset, bytes, true);
}

RTSC_CODE void RTSC_RecordFreeCaller(uint32_t bytes) {
  RecordCaller(gFreeCallerTable, ReadSlot(TLS_INDEX_TOS), bytes, false);
}

void RTSC_PrintNewCallers(void) {
  PrintCallers(gNewCallerTable, "Functions calling new:\n", " Line %u ");
}

void RTSC_PrintFreeCallers(void) {
  PrintCallers(gFreeCallerTable, "Functions calling free:\n", "Line %u ");
}

uint32_t RTSC_SharedARQueueLength(uint32_t k) {
  if (k < SIZE_CLASS_MIN || k > SIZE_CLASS_MAX) return 0;
  volatile uint32_t *head = &gSharedARQueue[SHARED_QUEUE_OFFSET(k) / 4];
  NoInterrupt ni;
  uint32_t first = AcquireHead(head, &gARAllocSharedQStatistics);
  uint32_t n = ListLength(first);
  ReleaseHead(head, first);
  return n;
}

uint32_t RTSC_SharedARQueueBytes(void) {
  uint32_t bytes = 0;
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) bytes += RTSC_SharedARQueueLength(k) << k;
  return bytes;
}

uint32_t RTSC_ARQueueBytes(int32_t worker) {
  if (worker < 0) return RTSC_SharedARQueueBytes();
  if (static_cast<uint32_t>(worker) >= gWorkerCount) return 0;
  uint32_t bytes = 0;
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++)
    bytes += ListLength(ThreadQueueHead(worker, k)) << k;
  return bytes;
}

void RTSC_PrintThreadARQueueLengths(uint32_t worker) {
  RTSC_printf("*** Thread %u AR Queue lengths: ", worker);
  uint32_t bytes = 0;
  if (worker < gWorkerCount) {
    for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) {
      uint32_t n = ListLength(ThreadQueueHead(worker, k));
      if (n == 0) continue;
      RTSC_printf("%u:%u ", k, n);
      bytes += n << k;
    }
  }
  RTSC_printf("TOTAL=%u\n", bytes);
}

void RTSC_PrintSharedARQueueLengths(void) {
  RTSC_printf("*** Shared AR Queue lengths: ");
  uint32_t bytes = 0;
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) {
    uint32_t n = RTSC_SharedARQueueLength(k);
    if (n == 0) continue;
    RTSC_printf("%u:%u ", k, n);
    bytes += n << k;
  }
  RTSC_printf("TOTAL=%u\n", bytes);
}

void RTSC_ReadPoolStatistics(PoolRecord *pool, PoolStatistics *out) {
  out->pool = pool;
  out->superblocks = 0;
  NoInterrupt ni;
  RTSC_PoolLock(pool);
  out->allocated = pool->allocated;
  out->reserved = pool->reserved;
  for (uint32_t k = 0; k < 31; k++) out->counts[k] = pool->lists[k].count;
  for (uint32_t s = pool->superblocks; s != 0 && out->superblocks < kWalkLimit && RTSC_IsDynamicDataAddress(s);
       s = reinterpret_cast<const SuperBlockRecord *>(s)->next)
    out->superblocks++;
  RTSC_PoolUnlock(pool);
}

void RTSC_PrintPoolStatisticsRead(const PoolStatistics *f) {
  RTSC_printf("*** Pool statistics for ");
  if (f->pool == &gGeneralPool)
    RTSC_printf("General Pool %x SubPools:%u ", reinterpret_cast<uint32_t>(f->pool), static_cast<uint32_t>(gPoolCount));
  else
    RTSC_printf("%x SuperBlocks:%u ", reinterpret_cast<uint32_t>(f->pool), f->superblocks);
  RTSC_printf("Allocated:%u Reserved:%u\n  Free Blocks ", f->allocated, f->reserved);
  uint32_t free = 0;
  for (uint32_t k = 0; k < 31; k++) {
    if (f->counts[k] == 0) continue;
    RTSC_printf("%u:%u ", k, f->counts[k]);
    free += f->counts[k] << k;
  }
  RTSC_printf(" TOTAL=%u\n", free);
}

void RTSC_PrintPoolStatistics(PoolRecord *pool) {
  PoolStatistics f;
  RTSC_ReadPoolStatistics(pool, &f);
  RTSC_PrintPoolStatisticsRead(&f);
}

// The pool's Reserved, free bytes and Allocated.
void RTSC_MemoryInPool(PoolRecord *pool, uint32_t *result) {
  NoInterrupt ni;
  RTSC_PoolLock(pool);
  uint32_t free = 0;
  for (uint32_t k = 1; k < 32; k++) free += pool->lists[k].count << k;
  result[0] = pool->reserved;
  result[1] = free;
  result[2] = pool->allocated;
  RTSC_PoolUnlock(pool);
}

// Foreign function: a pool and the address of three words.
void RTSMemoryInPool(uint32_t pool, uint32_t *result) {
  if (!LivePool(pool)) RTSFFNondynamicReference();
  RTSC_MemoryInPool(reinterpret_cast<PoolRecord *>(pool), result);
}

// Foreign function: the bytes held in every free-block queue.
void RTSFF_MemoryInternal(uint32_t *result) {
  NoInterrupt ni;
  uint32_t bytes = 0;
  for (int32_t w = static_cast<int32_t>(gWorkerCount) - 1; w >= 0; w--) {
    // The clock tick holds this word while it keeps the worker suspended, so the worker's
    // lists are read while it is not held in the middle of a change by the clock tick.
    AcquireWord(&gWorkerInterruptLock[w], 0, &gARAllocSharedQStatistics);
    bytes += RTSC_ARQueueBytes(w);
    __atomic_store_n(&gWorkerInterruptLock[w], -1, __ATOMIC_SEQ_CST);
  }
  bytes += RTSC_SharedARQueueBytes();
  *result = bytes;
}

}  // extern "C"
