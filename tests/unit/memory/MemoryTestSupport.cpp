/*
 * Gives the memory tests a controlled process: thread-local slots, a grain record with its own
 * stack, a native stack and a block reserve, plus replacements for the failure and console
 * routines that end a run with a distinct exit status. Prepare builds the environment on first
 * use, and the helpers for the grain stack, the abort word and Call go through it. AlignedBlock
 * does not, so Prepare must have run before it. The slot and list accessors work on the calling
 * thread's block, while the shared queue heads are process-wide.
 */
#include "MemoryTestSupport.h"
#include <cstring>
#include <io.h>
#include "RTSLayout.h"

// Stand-ins for the console, the failure report and the stops, so that each test can see which
// way a run ended.  They come before the run-time system's own on the link line.
extern "C" {
void RTSC_InternalFailureHeader(void) { std::printf("\nRTS: *** Internal Failure: "); }
void RTSC_MIRVALDOThread_ConsoleLockStreamDisaster(void) {}
void RTSC_ConsoleLockStream(void) {}
void RTSC_ConsoleUnlockStream(void) {}
[[noreturn]] void RTSC_C_Disaster(const wchar_t *message) {
  std::printf("\nDISASTER: %ls", message);
  std::fflush(stdout);
  std::_Exit(17);
}
[[noreturn]] void HarnessStopReached(const char *name, uint32_t eax, uint32_t top) {
  std::fflush(stdout);
  std::fprintf(stderr, "STOP %s eax=%u top=%08x\n", name, eax, top);
  std::fflush(stderr);
  // Tests tell outcomes apart by status: RTSStorageAllocationFailure contains the substring and
  // gives 6, a delivered abort gives 40, any other stop 15, and a disaster 17.
  int status = 15;
  if (std::strstr(name, "AllocationFailure")) status = 6;
  if (std::strcmp(name, "RTSDeliverDelayedAbort") == 0) status = 40;
  std::_Exit(status);
}
}

namespace memtest {
namespace {
Env gEnv;
bool gReady = false;
uint8_t *gReserve;
uint32_t gReserveUsed;
constexpr uint32_t kReserveBytes = 8u << 20;
}  // namespace

void SetSlot(unsigned slot, uint32_t value) {
  asm volatile("movl %0, %%fs:(%1)" : : "r"(value), "r"(TLS_SLOT_OFFSET(slot)) : "memory");
}
uint32_t Slot(unsigned slot) {
  uint32_t v;
  asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"(TLS_SLOT_OFFSET(slot)) : "memory");
  return v;
}

Env &Prepare() {
  if (gReady) return gEnv;
  // Reserve every slot up to the run-time system's last one.
  for (int i = 0; i < 80; i++) {
    DWORD s = TlsAlloc();
    if (s == TLS_OUT_OF_INDEXES || s >= TLS_INDEX_LAST) break;
  }
  gEnv.nativeStack = static_cast<uint8_t *>(VirtualAlloc(nullptr, 1 << 18, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  gEnv.grainStack = static_cast<uint8_t *>(VirtualAlloc(nullptr, kGrainStackBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  gEnv.grain = static_cast<uint8_t *>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  gReserve = static_cast<uint8_t *>(VirtualAlloc(nullptr, kReserveBytes * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  // The stack grows downwards, so the pointer starts 64 bytes below the end of the 256 KB area.
  uint32_t native = reinterpret_cast<uint32_t>(gEnv.nativeStack) + (1 << 18) - 64;
  asm volatile("movl %0, %%fs:0x14" : : "r"(native) : "memory");
  SetSlot(TLS_INDEX_THREADID, uint32_t(-2));
  SetSlot(TLS_INDEX_GCB, reinterpret_cast<uint32_t>(gEnv.grain));
  SetSlot(TLS_INDEX_TOS, 0);
  ClearThreadLists();
  RTSC_InitGeneralPool();
  *reinterpret_cast<uint32_t *>(gEnv.grain + GR_POOL) = reinterpret_cast<uint32_t>(&gGeneralPool);
  gReady = true;
  return gEnv;
}

void StdoutToStderr() {
  // Flushing first sends text already buffered to the old destination. Both the C descriptor and
  // the Win32 handle are then redirected, and buffering is turned off because _Exit need not
  // flush.
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  setvbuf(stdout, nullptr, _IONBF, 0);
}

void ClearThreadLists() {
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) SetListHead(k, 0);
}
uint32_t SharedHead(uint32_t k) { return gSharedARQueue[SHARED_QUEUE_OFFSET(k) / 4]; }
void SetSharedHead(uint32_t k, uint32_t v) { gSharedARQueue[SHARED_QUEUE_OFFSET(k) / 4] = v; }
void ClearSharedLists() {
  for (uint32_t k = SIZE_CLASS_MIN; k <= SIZE_CLASS_MAX; k++) SetSharedHead(k, 0);
}
uint32_t GrainStackTop() { return reinterpret_cast<uint32_t>(Prepare().grainStack) + kGrainStackBytes - 256; }
uint32_t AbortWord() { return *reinterpret_cast<uint32_t *>(Prepare().grain + GR_ABORT_WORD); }
void SetAbortWord(uint32_t v) { *reinterpret_cast<uint32_t *>(Prepare().grain + GR_ABORT_WORD) = v; }

uint32_t AlignedBlock(uint32_t k) {
  uint32_t size = 1u << k;
  uint32_t base = reinterpret_cast<uint32_t>(gReserve);
  // Rounds up to a multiple of size: with base 0x10000000, 0x1000 bytes used and k = 16, the block
  // is at 0x10010000 and gReserveUsed becomes 0x20000. The skipped gap is not reused.
  uint32_t at = (base + gReserveUsed + size - 1) & ~(size - 1);
  if (at + size > base + kReserveBytes * 2) {
    std::fprintf(stderr, "test reserve exhausted\n");
    std::_Exit(2);
  }
  gReserveUsed = at + size - base;
  // Fills at most the first 4096 bytes with a nonzero pattern, so a test cannot mistake fresh
  // memory for zeroed memory.
  std::memset(reinterpret_cast<void *>(at), 0x5A, size < 4096 ? size : 4096);
  return at;
}

HarnessCallRecord Call(void *target, HarnessRegs in, uint32_t extra) {
  Prepare();
  HarnessCallRecord r{};
  r.in = in;
  r.target = reinterpret_cast<uint32_t>(target);
  // Every call starts at the same stack top, overwriting what the previous one left there.
  r.stack = GrainStackTop();
  r.extra = extra;
  HarnessCall(&r);
  return r;
}

}  // namespace memtest

namespace memtest {
SparseBlock::SparseBlock(uint32_t kBig, uint32_t kLow) {
  // The highest page committed below is at offset 2^(kBig-1), hence the extra 64 KB; for kBig = 30
  // that offset is 0x20000000.
  void *p = VirtualAlloc(nullptr, (SIZE_T(1) << (kBig - 1)) + 65536, MEM_RESERVE, PAGE_READWRITE);
  if (p == nullptr) {
    std::fprintf(stderr, "cannot reserve 2^%u\n", kBig);
    std::_Exit(2);
  }
  base = reinterpret_cast<uint32_t>(p);
  VirtualAlloc(p, 4096, MEM_COMMIT, PAGE_READWRITE);
  for (uint32_t j = kLow; j < kBig; j++)
    VirtualAlloc(reinterpret_cast<void *>(base + (1u << j)), 4096, MEM_COMMIT, PAGE_READWRITE);
}
SparseBlock::~SparseBlock() { VirtualFree(reinterpret_cast<void *>(base), 0, MEM_RELEASE); }
}  // namespace memtest
