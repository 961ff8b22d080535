// ns per operation of the HGSet4 sets against std::set<uint32_t> (insert, lookup, delete at
// 10^3, 10^5 and 10^6 values), and of the dynamic-array resize against std::vector (growth by
// one element up to 10^6, and a random walk of sizes), side by side in one run.
#include <windows.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <vector>
#include "memory/RTSMemory.h"
#include "library/RTSArrayLayout.h"

extern "C" {
void HGSet4New();
void HGSet4Add();
void HGSet4Delete();
void HGSet4Free();
void RTSDynamicArray1DDestroyN();
// The set routine is passed as a bare address, so insertion and deletion run through the same loop
// and bear the same loop cost.
uint32_t BenchSetLoop(void (*routine)(), uint32_t set, const uint32_t *values, uint32_t n);
uint32_t BenchMemberLoop(uint32_t set, const uint32_t *values, uint32_t n);
void BenchResizeLoop(void *header, const uint32_t *counts, uint32_t n, uint32_t size);
void BenchNewSet(uint32_t *cell);
}

namespace {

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
  // The slot is written directly through the FS segment, without TlsSetValue. The memory clobber
  // keeps the compiler from moving other memory accesses across the store.
  asm volatile("movl %0, %%fs:(%1)" : : "r"(v), "r"(TLS_SLOT_OFFSET(slot)) : "memory");
}

std::vector<uint8_t> gGrain(256), gNative(1 << 18);

// The thread-local state a worker would have: empty lists, a grain whose pool is the general
// pool, a native stack.
void PrepareThread() {
  // The whole range is cleared first. The thread id and the grain come after the loop so that it
  // can't wipe them.
  for (unsigned s = TLS_INDEX_FIRST; s <= TLS_INDEX_LAST; s++) SetSlot(s, 0);
  SetSlot(TLS_INDEX_THREADID, uint32_t(-2));
  SetSlot(TLS_INDEX_GCB, reinterpret_cast<uint32_t>(gGrain.data()));
  *reinterpret_cast<PoolRecord **>(gGrain.data() + GR_POOL) = &gGeneralPool;
  // The stack grows down, so its top lies near the end of the buffer, with 64 bytes left above it.
  uint8_t *top = gNative.data() + gNative.size() - 64;
  // FS:0x14 is the word of the thread information block that Windows leaves free for the program's
  // use.
  asm volatile("movl %0, %%fs:0x14" : : "r"(top) : "memory");
}

struct Figures { double set, std; };

void Report(const char *what, Figures f) {
  std::printf("%-34s %10.1f %10.1f %8.2f\n", what, f.set, f.std, f.set / f.std);
}

void Sets(uint32_t n) {
  // The size is the seed, so a given n yields the same values in each run.
  std::mt19937 random(n);
  std::vector<uint32_t> values;
  std::set<uint32_t> unique;
  while (values.size() < n) {
    uint32_t v = random();
    // Duplicates are dropped. The n insertions then all add a value, and the lookups below must
    // find exactly n.
    if (unique.insert(v).second) values.push_back(v);
  }
  std::vector<uint32_t> lookups = values;
  // Lookups and deletions use a shuffled order, so they don't follow the order of insertion.
  std::shuffle(lookups.begin(), lookups.end(), random);
  // Small sets repeat until about two million operations are done: 2000 rounds at 1000 values, 20
  // at 100000. A million values run once.
  const int rounds = n >= 1000000 ? 1 : int(2000000 / n);
  Figures insert{}, lookup{}, erase{};
  for (int r = 0; r < rounds; r++) {
    uint32_t root = 0;
    BenchNewSet(&root);
    double t0 = Now();
    BenchSetLoop(HGSet4Add, root, values.data(), n);
    double t1 = Now();
    uint32_t found = BenchMemberLoop(root, lookups.data(), n);
    double t2 = Now();
    BenchSetLoop(HGSet4Delete, root, lookups.data(), n);
    double t3 = Now();
    // The count shows that the lookups really found their values, and it keeps their result in
    // use.
    if (found != n) std::printf("lookup found %u of %u\n", found, n);
    insert.set += t1 - t0, lookup.set += t2 - t1, erase.set += t3 - t2;

    // Each round builds a new std::set. Its destruction falls after t3, outside the measured time.
    std::set<uint32_t> s;
    t0 = Now();
    for (uint32_t v : values) s.insert(v);
    t1 = Now();
    uint32_t hits = 0;
    for (uint32_t v : lookups) hits += s.count(v);
    t2 = Now();
    for (uint32_t v : lookups) s.erase(v);
    t3 = Now();
    if (hits != n) std::printf("std::set found %u of %u\n", hits, n);
    insert.std += t1 - t0, lookup.std += t2 - t1, erase.std += t3 - t2;
  }
  // The factor turns total seconds into ns per operation. For 1000 values and 2000 rounds it is
  // 500, so 0.1 s becomes 50 ns.
  const double scale = 1e9 / (double(n) * rounds);
  char label[64];
  std::snprintf(label, sizeof label, "insert, %u values", n);
  Report(label, {insert.set * scale, insert.std * scale});
  std::snprintf(label, sizeof label, "lookup, %u values", n);
  Report(label, {lookup.set * scale, lookup.std * scale});
  std::snprintf(label, sizeof label, "delete, %u values", n);
  Report(label, {erase.set * scale, erase.std * scale});
}

void Arrays() {
  constexpr uint32_t kGrow = 1000000;
  std::vector<uint32_t> counts(kGrow);
  for (uint32_t i = 0; i < kGrow; i++) counts[i] = i + 1;
  std::mt19937 random(7);
  std::vector<uint32_t> walk(kGrow);
  // The sizes run from 1 to 4096, so this sequence shrinks the array as well as growing it, and
  // doesn't ask for size 0.
  for (auto &c : walk) c = 1 + random() % 4096;
  for (const auto &[label, sequence] :
       {std::pair{"resize, growth by 1 to 10^6", &counts}, std::pair{"resize, random 1..4096", &walk}}) {
    // Each sequence starts from a header of zeros, as the vector below starts empty.
    RTSDynamicArray1DHeader h{};
    double t0 = Now();
    BenchResizeLoop(&h, sequence->data(), kGrow, 4);
    double t1 = Now();
    // The routine takes the header in EDI, which a C++ call can't express. The clobbers tell the
    // compiler that EAX, ECX and memory may change. It runs after t1 and isn't timed.
    asm volatile("call _RTSDynamicArray1DDestroyN" : : "D"(&h) : "eax", "ecx", "memory");
    std::vector<uint32_t> v;
    double t2 = Now();
    for (uint32_t c : *sequence) v.resize(c);
    double t3 = Now();
    Report(label, {(t1 - t0) * 1e9 / kGrow, (t3 - t2) * 1e9 / kGrow});
  }
}

}  // namespace

int main() {
  // SetSlot writes its slots without asking Windows, so they are first claimed here, until the
  // index TLS_INDEX_LAST is reached. The pool and the thread state must then be set up before the
  // first set or array is used.
  for (int i = 0; i < 64; i++)
    if (TlsAlloc() >= TLS_INDEX_LAST) break;
  RTSC_InitGeneralPool();
  PrepareThread();
  std::printf("%-34s %10s %10s %8s\n", "ns per operation", "ours", "std", "ratio");
  for (uint32_t n : {1000u, 100000u, 1000000u}) Sets(n);
  Arrays();
  return 0;
}
