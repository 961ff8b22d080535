// Helpers shared by the memory manager's ordinary functions.
#pragma once
#include <windows.h>
#include <cstdint>
#include "RTSCCode.h"
#include "RTSConsole.h"
#include "memory/RTSMemory.h"
#include "RTSRecords.h"

extern "C" {
void RTSC_RecordNewCaller(uint32_t bytes, uint32_t offset);
void RTSC_RecordFreeCaller(uint32_t bytes);
}

namespace rtsmem {

inline uint32_t ReadSlot(unsigned slot) {
  uint32_t v;
  asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"(TLS_SLOT_OFFSET(slot)));
  return v;
}

// Worker number of the calling thread, or a negative value on the other threads.
inline int32_t WorkerNumber() { return static_cast<int32_t>(ReadSlot(TLS_INDEX_THREADID)); }

// Keeps the clock tick and the interrupters away from the calling worker while it holds a lock
// that they also take.
struct NoInterrupt {
  int32_t w;
  NoInterrupt() : w(WorkerNumber()) {
    if (w >= 0 && w < MAX_WORKERS) __atomic_add_fetch(&gDoNotInterruptCount[w], 1, __ATOMIC_SEQ_CST);
  }
  ~NoInterrupt() {
    if (w >= 0 && w < MAX_WORKERS) __atomic_sub_fetch(&gDoNotInterruptCount[w], 1, __ATOMIC_SEQ_CST);
  }
  NoInterrupt(const NoInterrupt &) = delete;
  NoInterrupt &operator=(const NoInterrupt &) = delete;
};

// Back-off of the ordinary functions: a busy loop of 1, 3, 7, ... rounds; Sleep(0) from 0xFFFF on.
struct Backoff {
  SpinLockStatistics *stats;
  uint32_t count = 1;
  bool contended = false;
  explicit Backoff(SpinLockStatistics *s) : stats(s) { stats->acquires++; }
  void Wait() {
    if (!contended) {
      stats->retries++;
      contended = true;
    }
    stats->delays++;
    if (count >= 0xFFFF) {
      Sleep(0);
      return;
    }
    for (uint32_t i = 0; i < count; i++) __builtin_ia32_pause();
    stats->iterations += count;
    count = count * 2 + 1;
    if (count > 0xFFFF) count = 0xFFFF;
  }
};

// A word that is a lock by itself: held is the held value.
inline void AcquireWord(volatile int32_t *word, int32_t held, SpinLockStatistics *stats) {
  Backoff b(stats);
  for (;;) {
    if (*word != held && __atomic_exchange_n(word, held, __ATOMIC_ACQUIRE) != held) return;
    b.Wait();
  }
}

// A list head that is its own lock (held = all ones); returns the list's content.
inline uint32_t AcquireHead(volatile uint32_t *head, SpinLockStatistics *stats) {
  Backoff b(stats);
  for (;;) {
    if (*head != 0xFFFFFFFFu) {
      uint32_t old = __atomic_exchange_n(head, 0xFFFFFFFFu, __ATOMIC_ACQUIRE);
      if (old != 0xFFFFFFFFu) return old;
    }
    b.Wait();
  }
}
inline void ReleaseHead(volatile uint32_t *head, uint32_t value) {
  __atomic_store_n(head, value, __ATOMIC_RELEASE);
}

inline uint32_t Bits(uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }
inline uint32_t FloorLog2(uint32_t x) { return 31 - __builtin_clz(x); }
inline uint32_t *Word(uint32_t address) { return reinterpret_cast<uint32_t *>(address); }

}  // namespace rtsmem

extern "C" {
// Steps shared by the general pool and the sub-pools.
[[noreturn]] void RTSC_GeneralPoolFailure(uint32_t exponent, const wchar_t *text);
bool RTSC_PoolTryMerge(PoolRecord *pool, uint32_t block, uint32_t k, uint32_t head);
void RTSC_PoolPush(PoolRecord *pool, uint32_t block, uint32_t k, uint32_t head);
uint32_t RTSC_PoolPopOrZero(PoolRecord *pool, uint32_t k);
void RTSC_PoolAddSplitHalf(PoolRecord *pool, uint32_t half, uint32_t k);
}
