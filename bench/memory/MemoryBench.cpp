// ns per pair of: compiled code's entry/exit of a 2 KB activation record on a warm list; a
// generic 32- and 256-byte block taken and given back; malloc/free and HeapAlloc/HeapFree of
// the same sizes.  Each on one thread, then on eight threads at once.
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "memory/RTSMemory.h"

extern "C" void BenchEntryExit(uint32_t n);
extern "C" void BenchBlockPair(uint32_t n, uint32_t k);

namespace {

constexpr uint32_t kPairs = 4000000;

double Now() {
  static LARGE_INTEGER f = [] {
    LARGE_INTEGER x;
    QueryPerformanceFrequency(&x);
    return x;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(f.QuadPart);
}

void SetSlot(unsigned slot, uint32_t v) {
  // The store goes straight to the thread's own slot through FS, so each thread has to prepare
  // itself. Worker does this before it runs anything.
  asm volatile("movl %0, %%fs:(%1)" : : "r"(v), "r"(TLS_SLOT_OFFSET(slot)) : "memory");
}

// The thread-local state a worker would have: empty lists, a grain, a native stack.
void PrepareThread(uint8_t *grain, uint8_t *nativeTop) {
  // Clearing comes before the two stores below, which would otherwise be lost.
  for (unsigned s = TLS_INDEX_FIRST; s <= TLS_INDEX_LAST; s++) SetSlot(s, 0);
  SetSlot(TLS_INDEX_THREADID, uint32_t(-2));
  SetSlot(TLS_INDEX_GCB, reinterpret_cast<uint32_t>(grain));
  asm volatile("movl %0, %%fs:0x14" : : "r"(nativeTop) : "memory");
}

// The order matters: PairsOf treats the kinds up to kBlock256 as the fast ones, and kNames is
// indexed by these values. kKinds is the count and must stay last.
enum Kind { kEntryExit, kBlock32, kBlock256, kMalloc32, kMalloc256, kHeap32, kHeap256, kKinds };
const char *const kNames[kKinds] = {"AR entry/exit pair (2 KB record)", "generic block pair 32 B",
                                    "generic block pair 256 B", "malloc/free 32 B", "malloc/free 256 B",
                                    "HeapAlloc/HeapFree 32 B", "HeapAlloc/HeapFree 256 B"};

// The heaps are slow enough under contention that fewer pairs give the same precision.
uint32_t PairsOf(Kind kind) { return kind <= kBlock256 ? kPairs : kPairs / 8; }

double RunKind(Kind kind) {
  HANDLE heap = GetProcessHeap();
  // 4000000 pairs for the first three kinds, 500000 for the heaps. The first three cases pass
  // kPairs itself, which is what PairsOf returns for them, so the division at the end fits every
  // kind.
  const uint32_t pairs = PairsOf(kind);
  double t0 = Now();
  switch (kind) {
    case kEntryExit: BenchEntryExit(kPairs); break;
    // The second argument is the block size as a power of two: 5 for 32 bytes and, below, 8 for
    // 256.
    case kBlock32: BenchBlockPair(kPairs, 5); break;
    case kBlock256: BenchBlockPair(kPairs, 8); break;
    case kMalloc32:
    case kMalloc256:
      for (uint32_t i = 0; i < pairs; i++) {
        // The volatile pointer keeps the compiler from removing the pair as having no effect.
        void *volatile p = std::malloc(kind == kMalloc32 ? 32 : 256);
        std::free(p);
      }
      break;
    case kHeap32:
    case kHeap256:
      for (uint32_t i = 0; i < pairs; i++) {
        void *volatile p = HeapAlloc(heap, 0, kind == kHeap32 ? 32 : 256);
        HeapFree(heap, 0, p);
      }
      break;
    default: break;
  }
  return (Now() - t0) * 1e9 / pairs;
}

struct ThreadJob {
  Kind kind;
  // All jobs share this one event, while ns is written by the job's own thread alone.
  HANDLE start;
  double ns;
};

DWORD WINAPI Worker(void *arg) {
  auto *job = static_cast<ThreadJob *>(arg);
  // Grain and native stack belong to this thread and live until it returns, so the addresses
  // stored in its slots stay valid through both runs.
  std::vector<uint8_t> grain(256), native(1 << 16);
  PrepareThread(grain.data(), native.data() + native.size() - 64);
  RunKind(job->kind);  // warm the lists and the heap
  WaitForSingleObject(job->start, INFINITE);
  // Only this second run counts. The first has already filled the lists, so the pairs are measured
  // warm.
  job->ns = RunKind(job->kind);
  return 0;
}

double Parallel(Kind kind, int threads) {
  // A manual-reset event stays set, so one SetEvent releases all the threads, even one that
  // reaches its wait later.
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The vector has its full size before a thread starts. It must not grow afterwards, because the
  // threads hold pointers to its elements.
  std::vector<ThreadJob> jobs(threads, ThreadJob{kind, start, 0});
  std::vector<HANDLE> handles;
  for (auto &j : jobs) handles.push_back(CreateThread(nullptr, 1 << 20, Worker, &j, 0, nullptr));
  Sleep(50);
  SetEvent(start);
  // The results are read only after all threads have ended, so ns needs no lock.
  WaitForMultipleObjects(threads, handles.data(), TRUE, INFINITE);
  double sum = 0;
  for (auto &j : jobs) sum += j.ns;
  for (HANDLE h : handles) CloseHandle(h);
  CloseHandle(start);
  // This is the mean cost as one thread sees it, not the combined throughput: eight threads at 10
  // ns each give 10, not 1.25.
  return sum / threads;
}

}  // namespace

int main() {
  // The slots that PrepareThread writes directly are claimed from Windows here, once for the
  // process, before the threads start.
  for (int i = 0; i < 64; i++)
    if (TlsAlloc() >= TLS_INDEX_LAST) break;
  RTSC_InitGeneralPool();
  // Row 0 holds the runs on one thread, row 1 those on eight.
  double ns[2][kKinds];
  for (int t = 0; t < 2; t++)
    for (int k = 0; k < kKinds; k++) ns[t][k] = Parallel(Kind(k), t == 0 ? 1 : 8);
  std::printf("%-36s %12s %12s\n", "ns per pair", "1 thread", "8 threads");
  for (int k = 0; k < kKinds; k++) std::printf("%-36s %12.2f %12.2f\n", kNames[k], ns[0][k], ns[1][k]);
  std::printf("\nratios (larger = the run-time system's pair is cheaper)\n");
  struct Ratio {
    const char *name;
    int slow, fast;
  };
  // Each row names the slower kind first: 50 ns for malloc against 5 ns for a block prints 10.0.
  const Ratio ratios[] = {{"malloc 32 / AR entry-exit", kMalloc32, kEntryExit},
                          {"malloc 32 / block 32", kMalloc32, kBlock32},
                          {"malloc 256 / block 256", kMalloc256, kBlock256},
                          {"HeapAlloc 32 / block 32", kHeap32, kBlock32},
                          {"HeapAlloc 256 / block 256", kHeap256, kBlock256}};
  for (const Ratio &r : ratios)
    std::printf("%-36s %12.1f %12.1f\n", r.name, ns[0][r.slow] / ns[0][r.fast], ns[1][r.slow] / ns[1][r.fast]);
  return 0;
}
