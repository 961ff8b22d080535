// Layout of the harness's register record, shared by MemoryHarness.S and the tests.
#pragma once
#define HR_EAX 0
#define HR_EBX 4
#define HR_ECX 8
#define HR_EDX 12
#define HR_ESI 16
#define HR_EDI 20
#define HR_EBP 24
#define HR_TARGET 28
#define HR_STACK 32
#define HR_EXTRA 36
#define HR_OUT 40
#define HR_OUT_ESP 68

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>
struct HarnessRegs {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
};
struct HarnessCallRecord {
  HarnessRegs in;
  uint32_t target, stack, extra;
  HarnessRegs out;
  uint32_t outEsp;
};
static_assert(offsetof(HarnessCallRecord, target) == HR_TARGET);
static_assert(offsetof(HarnessCallRecord, extra) == HR_EXTRA);
static_assert(offsetof(HarnessCallRecord, out) == HR_OUT);
static_assert(offsetof(HarnessCallRecord, outEsp) == HR_OUT_ESP);
extern "C" {
void HarnessCall(HarnessCallRecord *r);
extern void *HarnessProcTable[28];
extern void *HarnessARAllocators[28];
extern uint32_t gHarnessRecord, gHarnessHeadInBody, gHarnessCloneExits;
void HarnessFinaliser();
void HarnessFreeingFinaliser();
void HarnessInitialiser();
extern uint32_t gHarnessLog[16], gHarnessLogEsp[16], gHarnessLogCount;
extern uint32_t gHarnessVictim, gHarnessVictimSize, gHarnessVictimCell;
extern uint32_t gHarnessInitChunk, gHarnessInitEsp, gHarnessInitPushed;
void RTSNewPool();
void RTSChunkNew();
void RTSChunkNewFromPool();
void RTSChunkNewInitialize();
void RTSChunkNewInitializeFromPool();
void RTSChunkNewTagged();
void RTSChunkNewTaggedFromPool();
void RTSChunkFree();
void RTSChunkFreeTagged();
void RTSChunkFreeDebug();
void RTSChunkFreeTaggedDebug();
void RTSReleasePool();
void RTSReleasePoolDebug();
extern uint32_t gLoadedCodeStart, gLoadedCodeEnd;
[[noreturn]] void HarnessStopReached(const char *name, uint32_t eax, uint32_t top);
}
#endif
