// Pools and chunks through the routines of compiled code and the ordinary functions: classes,
// superblocks, sub-pools, finalisers and initialisers, and the reference checks with their stops.
#include <gtest/gtest.h>
#include "MemoryTestSupport.h"

using namespace memtest;

namespace {

uint32_t &W(uint32_t address, uint32_t word = 0) { return reinterpret_cast<uint32_t *>(address)[word]; }
uint32_t Addr(const void *p) { return reinterpret_cast<uint32_t>(p); }
uint32_t gCell;

HarnessRegs Regs(uint32_t eax, uint32_t ecx = 0, uint32_t edx = 0, uint32_t esi = 0) {
  HarnessRegs r{};
  r.eax = eax;
  r.ebx = Addr(Prepare().grain);
  r.ecx = ecx;
  r.edx = edx;
  r.esi = esi;
  r.edi = Addr(&gCell);
  r.ebp = 0xCAFE0000;
  return r;
}

PoolRecord *NewPool(uint32_t size, PoolRecord *parent = &gGeneralPool) {
  W(Addr(Prepare().grain), GR_POOL / 4) = Addr(parent);
  Call(reinterpret_cast<void *>(RTSNewPool), Regs(size));
  return reinterpret_cast<PoolRecord *>(gCell);
}
uint32_t ChunkFrom(PoolRecord *pool, uint32_t size) {
  Call(reinterpret_cast<void *>(RTSChunkNewFromPool), Regs(size, 0, Addr(pool)));
  return gCell;
}
uint32_t TaggedFrom(PoolRecord *pool, uint32_t size, void (*finaliser)()) {
  Call(reinterpret_cast<void *>(RTSChunkNewTaggedFromPool),
       Regs(size, Addr(reinterpret_cast<void *>(finaliser)), Addr(pool), Addr(reinterpret_cast<void *>(HarnessInitialiser))));
  return gCell;
}
void Release(PoolRecord *pool) { Call(reinterpret_cast<void *>(RTSReleasePool), Regs(Addr(pool))); }

// Runs the statements in a subprocess with standard output on the error stream.
#define SUBPROCESS(status, pattern, ...)                                              \
  EXPECT_EXIT(([&] {                                                                  \
                Prepare();                                                            \
                StdoutToStderr();                                                     \
                __VA_ARGS__;                                                          \
                std::_Exit(0);                                                        \
              })(),                                                                   \
              testing::ExitedWithCode(status), pattern)

}  // namespace

TEST(ChunkClasses, RulesWithoutWrapping) {
  struct Case {
    uint32_t size, plain, tagged, exact;
  };
  const Case cases[] = {
      {0, 5, 5, 5},          {1, 5, 5, 5},          {16, 5, 5, 5},        {17, 5, 6, 5},
      {28, 5, 6, 5},         {29, 6, 6, 5},         {32, 6, 6, 5},        {33, 6, 6, 6},
      {10000, 14, 14, 14},   {0x3FFFFFF0, 30, 30, 30}, {0x3FFFFFFC, 30, 31, 30},
      {0x40000000, 31, 31, 30}, {0x40000001, 31, 31, 31}, {0xFFFFFFF0, 32, 32, 32}, {0xFFFFFFF1, 32, 33, 32}, {0x7FFFFFFC, 31, 32, 31},
      {0xFFFFFFFF, 33, 33, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(RTSC_PlainChunkClass(c.size), c.plain);
    EXPECT_EQ(RTSC_TaggedChunkClass(c.size), c.tagged);
    EXPECT_EQ(RTSC_ExactBlockClass(c.size), c.exact);
  }
}

// Sizes and headers through the routines: the chunk address and the bytes the pool hands out.
TEST(Chunks, SizesAndHeaders) {
  PoolRecord *pool = NewPool(0);
  struct Case {
    uint32_t size;
    bool tagged;
    uint32_t bytes;
  };
  for (Case c : {Case{28, false, 32}, Case{29, false, 64}, Case{16, true, 32}, Case{17, true, 64},
                 Case{1000, false, 1024}}) {
    SCOPED_TRACE(c.size);
    uint32_t before = pool->allocated;
    uint32_t chunk = c.tagged ? TaggedFrom(pool, c.size, HarnessFinaliser) : ChunkFrom(pool, c.size);
    EXPECT_EQ(pool->allocated - before, c.bytes);
    uint32_t header = c.tagged ? TAGGED_HEADER_SIZE : CHUNK_HEADER_SIZE;
    EXPECT_EQ((chunk - header) % 32, 0u);
    EXPECT_EQ(W(chunk - header), Addr(pool)) << "header: the owning pool, busy";
  }
  Release(pool);
}

// The forms that take the grain's current pool: the chunk comes from that pool, and the
// registers that carry no result come back as they were.
TEST(Chunks, FromTheGrainsCurrentPool) {
  struct Case {
    const char *name;
    void (*routine)();
    uint32_t size, bytes;
  };
  for (Case c : {Case{"plain", RTSChunkNew, 100, 128}, Case{"initialised", RTSChunkNewInitialize, 100, 128},
                 Case{"tagged", RTSChunkNewTagged, 100, 128}}) {
    SCOPED_TRACE(c.name);
    PoolRecord *pool = NewPool(0);
    W(Addr(Prepare().grain), GR_POOL / 4) = Addr(pool);
    HarnessRegs in = Regs(c.size, Addr(reinterpret_cast<void *>(HarnessFinaliser)), 0x4444,
                          Addr(reinterpret_cast<void *>(HarnessInitialiser)));
    HarnessCallRecord r = Call(reinterpret_cast<void *>(c.routine), in);
    EXPECT_EQ(pool->allocated, c.bytes);
    EXPECT_EQ(W(gCell - (c.routine == RTSChunkNewTagged ? TAGGED_HEADER_SIZE : CHUNK_HEADER_SIZE)), Addr(pool));
    EXPECT_EQ(r.out.edx, 0x4444u);
    EXPECT_EQ(r.out.ebx, Addr(Prepare().grain));
    EXPECT_EQ(r.out.ebp, 0xCAFE0000u);
    EXPECT_EQ(r.out.edi, Addr(&gCell));
    if (c.routine == RTSChunkNew) {
      EXPECT_EQ(r.out.ecx, in.ecx);
      EXPECT_EQ(r.out.esi, in.esi);
    } else {
      EXPECT_EQ(gHarnessInitChunk, gCell);
    }
    EXPECT_EQ(r.outEsp, GrainStackTop() - 4);
    W(Addr(Prepare().grain), GR_POOL / 4) = Addr(&gGeneralPool);
    Release(pool);
  }
}

// Exact blocks: no header, zeroed, each further 32-byte line starts with its number plus one.
TEST(Chunks, ExactBlockFill) {
  Prepare();
  PoolRecord *pool = NewPool(0);
  uint32_t b = RTSC_PoolNewExact(100, pool);
  EXPECT_EQ(b % 128, 0u);
  EXPECT_EQ(pool->allocated, 128u);
  for (uint32_t i = 0; i < 32; i++) {
    uint32_t want = (i % 8 == 0 && i != 0) ? i / 8 + 1 : 0;
    EXPECT_EQ(W(b, i), want) << i;
  }
  W(b) = Addr(pool);
  RTSC_PoolFreeExact(b, 100, pool);
  EXPECT_EQ(pool->allocated, 0u);
  Release(pool);
}

// A first superblock is held like every later one: the pool's Reserved counts it and falls
// back to 0 when it returns to the parent; a superblock taken later returns as well.
TEST(Pools, SuperblocksReturnWhenWhollyFree) {
  SUBPROCESS(0, "RTS: Initializing Pool Block \\w+ 14\n", {
    PoolRecord *pool = NewPool(10000);
    MEM_CHECK(pool->reserved == 16384 && pool->superblocks != 0);
    MEM_CHECK(pool->lists[14].count == 1);
    uint32_t parentAllocated = gGeneralPool.allocated;
    uint32_t chunk = ChunkFrom(pool, 8000);
    MEM_CHECK(gGeneralPool.allocated == parentAllocated);  // served from the first superblock
    Call(reinterpret_cast<void *>(RTSChunkFree), Regs(chunk, 8000));
    MEM_CHECK(gCell == 0);
    // A chunk that takes the whole first superblock gives it back when freed.
    PoolRecord *whole = NewPool(10000);
    parentAllocated = gGeneralPool.allocated;
    chunk = ChunkFrom(whole, 10000);
    MEM_CHECK(whole->lists[14].count == 0 && whole->reserved == 16384);
    MEM_CHECK(gGeneralPool.allocated == parentAllocated);
    Call(reinterpret_cast<void *>(RTSChunkFree), Regs(chunk, 10000));
    MEM_CHECK(whole->reserved == 0 && whole->superblocks == 0 && whole->allocated == 0);
    MEM_CHECK(gGeneralPool.allocated == parentAllocated - 16384 - 32);
    // Later superblocks.
    PoolRecord *small = NewPool(0);
    MEM_CHECK(small->reserved == 0 && small->superblocks == 0);
    uint32_t big = ChunkFrom(small, 20000);
    MEM_CHECK(small->reserved == 32768 && small->superblocks != 0);
    Call(reinterpret_cast<void *>(RTSChunkFree), Regs(big, 20000));
    MEM_CHECK(small->reserved == 0 && small->superblocks == 0);
  });
}

// Sub-pools take their superblocks from their parent and give everything back at release.
TEST(Pools, SubPoolsAndRelease) {
  Prepare();
  int32_t pools = gPoolCount;
  PoolRecord *outer = NewPool(0);
  PoolRecord *inner = NewPool(0, outer);
  EXPECT_EQ(outer->depth, 1u);
  EXPECT_EQ(inner->depth, 2u);
  EXPECT_EQ(gPoolCount, pools + 2);
  uint32_t outerAllocated = outer->allocated;
  for (int i = 0; i < 50; i++) ChunkFrom(inner, 300);
  EXPECT_GT(outer->allocated, outerAllocated) << "superblocks of the inner pool";
  EXPECT_EQ(inner->reserved, outer->allocated - outerAllocated - 32u * (inner->reserved >> 13))
      << "the outer pool holds the superblocks and their 32-byte records";
  Release(inner);
  EXPECT_EQ(gCell, 0u);
  EXPECT_EQ(outer->allocated, 0u) << "superblocks, records and the pool record are back";
  EXPECT_EQ(inner->self, POOL_RECORD_CLASS) << "the record is a free block of the parent now";
  Release(outer);
  EXPECT_EQ(gPoolCount, pools);
}

// Releasing a pool runs the finalisers of its tagged chunks, most recent first, on a private
// stack; a finaliser may free another tagged chunk of the pool, which is then finalised once.
TEST(Pools, FinalisersAtRelease) {
  struct Case {
    bool middleFreesOldest;
    std::vector<int> order;  // indices of the chunks in the log
  };
  for (const Case &c : {Case{false, {2, 1, 0}}, Case{true, {2, 0, 1}}}) {
    SCOPED_TRACE(c.middleFreesOldest);
    PoolRecord *pool = NewPool(0);
    uint32_t chunks[3];
    chunks[0] = TaggedFrom(pool, 40, HarnessFinaliser);
    chunks[1] = TaggedFrom(pool, 40, c.middleFreesOldest ? HarnessFreeingFinaliser : HarnessFinaliser);
    chunks[2] = TaggedFrom(pool, 40, HarnessFinaliser);
    gHarnessVictim = chunks[0];
    gHarnessVictimSize = 40;
    gHarnessLogCount = 0;
    Release(pool);
    ASSERT_EQ(gHarnessLogCount, 3u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(gHarnessLog[i], chunks[c.order[i]]) << i;
      uint32_t top = GrainStackTop();
      EXPECT_TRUE(gHarnessLogEsp[i] < top - 64 || gHarnessLogEsp[i] > top) << "on a private stack";
    }
    EXPECT_EQ(gCell, 0u);
  }
}

// Initialisers run on the grain's side (never the native stack), with edi = the chunk.
TEST(Chunks, InitialisersRunOnTheGrainStack) {
  PoolRecord *pool = NewPool(0);
  uint32_t native;
  asm volatile("movl %%fs:0x14, %0" : "=r"(native));
  struct Case {
    const char *name;
    void (*routine)();
  };
  for (Case c : {Case{"initialize", RTSChunkNewInitializeFromPool}, Case{"tagged", RTSChunkNewTaggedFromPool}}) {
    SCOPED_TRACE(c.name);
    gHarnessInitChunk = gHarnessInitEsp = 0;
    Call(reinterpret_cast<void *>(c.routine),
         Regs(48, Addr(reinterpret_cast<void *>(HarnessFinaliser)), Addr(pool), Addr(reinterpret_cast<void *>(HarnessInitialiser))));
    EXPECT_EQ(gHarnessInitChunk, gCell);
    EXPECT_EQ(gHarnessInitPushed, gCell) << "the chunk is also pushed";
    EXPECT_LT(gHarnessInitEsp, GrainStackTop());
    EXPECT_GT(gHarnessInitEsp, GrainStackTop() - 256);
    EXPECT_GT(native - gHarnessInitEsp, 65536u) << "not on the native stack";
  }
  EXPECT_EQ(AbortWord(), 0u) << "every region left";
  Release(pool);
}

// The checked frees and releases stop with the reference error that the value calls for; no
// check reads through a value before knowing that it holds dynamic data.
TEST(ReferenceChecks, StopsByValue) {
  struct Case {
    const char *what;
    void (*routine)();
    int value;  // index into the values built in the subprocess
    const char *stop;
  };
  enum { kZero, kNine, kDestroyed, kHigh, kLow, kEightPast, kWild, kFreed, kCode, kGeneral, kReleased, kLive };
  const Case cases[] = {
      {"void", RTSChunkFreeDebug, kZero, "RTSVoidReferenceStop"},
      {"uninitialised", RTSChunkFreeDebug, kNine, "RTSUninitializedReferenceStop"},
      {"destroyed", RTSChunkFreeDebug, kDestroyed, "RTSHighReferenceStop eax=4294901502 "},
      {"high", RTSChunkFreeTaggedDebug, kHigh, "RTSHighReferenceStop"},
      {"low", RTSChunkFreeDebug, kLow, "RTSBadReferenceStop"},
      {"eight past a line", RTSChunkFreeDebug, kEightPast, "RTSBadReferenceStop"},
      {"wild pointer", RTSChunkFreeDebug, kWild, "RTSNondynamicReferenceStop"},
      {"freed chunk", RTSChunkFreeDebug, kFreed, "RTSNondynamicReferenceStop"},
      {"inside the code", RTSChunkFreeDebug, kCode, "RTSNondynamicReferenceStop"},
      {"general pool, debug", RTSReleasePoolDebug, kGeneral, "RTSNondynamicReferenceStop"},
      {"released pool", RTSReleasePool, kReleased, "RTSNondynamicReferenceStop"},
      {"released pool, debug", RTSReleasePoolDebug, kReleased, "RTSNondynamicReferenceStop"},
      {"chunk of a released pool", RTSChunkFreeDebug, kLive, "RTSNondynamicReferenceStop"},
      {"wild pool", RTSReleasePool, kWild, "RTSNondynamicReferenceStop"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SUBPROCESS(15, (std::string("STOP ") + c.stop).c_str(), {
      PoolRecord *pool = NewPool(0);
      uint32_t freed = ChunkFrom(pool, 40);
      Call(reinterpret_cast<void *>(RTSChunkFree), Regs(freed, 40));
      PoolRecord *gone = NewPool(0);
      uint32_t orphan = ChunkFrom(gone, 40);
      Release(gone);
      uint32_t code = AlignedBlock(12);
      gLoadedCodeStart = code;
      gLoadedCodeEnd = code + 4096;
      const uint32_t values[] = {0, 9, 0xFFFEFEFE, 0xFFFFFFF0, 0x12345, freed + 8, 0x50000004,
                                 freed, code + 36, Addr(&gGeneralPool), Addr(gone), orphan};
      Call(reinterpret_cast<void *>(c.routine), Regs(values[c.value], 40));
    });
  }
}

// Misuse found by the ordinary functions ends the run with its report (status 17).
TEST(ReferenceChecks, DisastersOfThePlainForms) {
  SUBPROCESS(17, "RTS: Memory block at \\w+ of size 40\nDISASTER: Application Error: Attempt to free non-busy storage\n", {
    PoolRecord *pool = NewPool(0);
    uint32_t chunk = ChunkFrom(pool, 40);
    Call(reinterpret_cast<void *>(RTSChunkFree), Regs(chunk, 40));
    Call(reinterpret_cast<void *>(RTSChunkFree), Regs(chunk, 40));
  });
  // A tagged chunk freed twice: its finaliser is not called again (its header is a free block
  // by then), the free reports.
  SUBPROCESS(17, "Attempt to free non-busy storage", {
    PoolRecord *pool = NewPool(0);
    uint32_t chunk = TaggedFrom(pool, 40, HarnessFinaliser);
    gHarnessLogCount = 0;
    Call(reinterpret_cast<void *>(RTSChunkFreeTagged), Regs(chunk, 40));
    MEM_CHECK(gHarnessLogCount == 1);
    Call(reinterpret_cast<void *>(RTSChunkFreeTagged), Regs(chunk, 40));
  });
  SUBPROCESS(17, "DISASTER: Application Error: Attempt to release general pool\n", {
    Call(reinterpret_cast<void *>(RTSReleasePool), Regs(Addr(&gGeneralPool)));
  });
}

// Requests that no block can hold stop as storage-allocation failures of the class they need.
TEST(Chunks, ImpossibleSizesStop) {
  struct Case {
    void (*routine)();
    uint32_t size;
    const char *stop;
  };
  const Case cases[] = {{RTSChunkNew, 0xFFFFFFF0, "eax=32 "},
                        {RTSChunkNew, 0x3FFFFFFD, "eax=31 "},
                        {RTSChunkNew, 0x7FFFFFFC, "eax=31 "},
                        {RTSChunkNewTagged, 0xFFFFFFF8, "eax=33 "},
                        {RTSNewPool, 0x80000000, "eax=32 "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    SUBPROCESS(6, (std::string("STOP RTSStorageAllocationFailure ") + c.stop).c_str(), {
      Call(reinterpret_cast<void *>(c.routine), Regs(c.size, Addr(reinterpret_cast<void *>(HarnessFinaliser)), 0,
                                                     Addr(reinterpret_cast<void *>(HarnessInitialiser))));
    });
  }
}

// A pool that was released is refused by the routines that allocate from it.
TEST(Chunks, ReleasedPoolIsRefused) {
  SUBPROCESS(15, "STOP RTSNondynamicReferenceStop", {
    PoolRecord *pool = NewPool(0);
    Release(pool);
    ChunkFrom(pool, 40);
  });
}

// An abort recorded while the routine was in its delay-abort region is delivered at its end.
TEST(Chunks, DelayedAbortAtTheEnd) {
  SUBPROCESS(40, "STOP RTSDeliverDelayedAbort", {
    SetAbortWord(0xFFFFFF05);  // an abort recorded in advance: level lowered by one, bits 5
    ChunkFrom(&gGeneralPool, 40);
  });
  Prepare();
  SetAbortWord(0);
  ChunkFrom(&gGeneralPool, 40);
  EXPECT_EQ(AbortWord(), 0u);
}
