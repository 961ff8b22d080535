// Environment of the memory tests: thread-local slots, a native stack, a fake grain and its
// stack, and stand-ins for the services of other parts.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "HarnessLayout.h"
#include "memory/RTSMemory.h"

namespace memtest {

constexpr uint32_t kGrainStackBytes = 1 << 16;

struct Env {
  uint8_t *grain;        // a 188-byte grain record (zeroed, pool = the general pool)
  uint8_t *grainStack;   // kGrainStackBytes
  uint8_t *nativeStack;  // its top is in the thread block's user pointer
};

// Prepares the calling thread once (slots, native stack, grain, general pool).
Env &Prepare();
void SetSlot(unsigned slot, uint32_t value);
uint32_t Slot(unsigned slot);
inline uint32_t ListHead(uint32_t k) { return Slot(27 + k); }
inline void SetListHead(uint32_t k, uint32_t v) { SetSlot(27 + k, v); }
void ClearThreadLists();
uint32_t SharedHead(uint32_t k);
void SetSharedHead(uint32_t k, uint32_t v);
void ClearSharedLists();
uint32_t GrainStackTop();
uint32_t AbortWord();
void SetAbortWord(uint32_t v);

// A naturally aligned block of 2^k bytes from a private reserve (never from the allocators).
uint32_t AlignedBlock(uint32_t k);

// Calls a register-level routine on the grain stack.
HarnessCallRecord Call(void *target, HarnessRegs in, uint32_t extra = 0);

// Sends standard output to the error stream, where a subprocess's report is matched.
void StdoutToStderr();

// Fails the current subprocess with a message.
#define MEM_CHECK(cond)                                                          \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);    \
      std::fflush(stderr);                                                       \
      std::_Exit(1);                                                             \
    }                                                                            \
  } while (0)

}  // namespace memtest

namespace memtest {
// Address space of 2^kBig bytes of which only the pages that a split writes are committed: the
// first and those at offsets 2^j for kLow <= j < kBig.  Only 2^(kBig-1) bytes and a little are
// reserved, so that a 2^30-byte block can be split too.
struct SparseBlock {
  uint32_t base = 0;
  SparseBlock(uint32_t kBig, uint32_t kLow);
  ~SparseBlock();
  SparseBlock(const SparseBlock &) = delete;
  SparseBlock &operator=(const SparseBlock &) = delete;
};
}  // namespace memtest
