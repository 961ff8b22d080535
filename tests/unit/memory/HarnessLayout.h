// The memory tests' register-level calls, on the shared register-call harness, and the
// fixtures of MemoryFixtures.S.
#pragma once
#include <cstddef>
#include <cstdint>
#include "support/RegisterCall.h"
struct HarnessRegs {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
};
struct HarnessCallRecord {
  HarnessRegs in;
  uint32_t target, stack, extra;
  HarnessRegs out;
  uint32_t outEsp;
};

// Calls target on the stack at r->stack with the registers of r->in and one word (extra)
// pushed, and keeps the registers and esp it returns with.
inline void HarnessCall(HarnessCallRecord *r) {
  RegisterCall call{};
  call.routine = reinterpret_cast<const void *>(r->target);
  call.eax = r->in.eax;
  call.ebx = r->in.ebx;
  call.ecx = r->in.ecx;
  call.edx = r->in.edx;
  call.esi = r->in.esi;
  call.edi = r->in.edi;
  call.ebp = r->in.ebp;
  call.stackTop = reinterpret_cast<uint32_t *>(r->stack);
  call.flags = kCallEnter;
  call.pushes = &r->extra;
  call.pushCount = 1;
  RunRegisterCall(&call);
  r->out = {call.eaxOut, call.ebxOut, call.ecxOut, call.edxOut, call.esiOut, call.ediOut, call.ebpOut};
  r->outEsp = call.espOut;
}

extern "C" {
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
