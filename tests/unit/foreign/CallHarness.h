// A grain-side caller of RTSForeignCall for the tests, on the shared register-call harness:
// the function number and the arguments pushed on a grain stack of the test's own, ecx = the
// count, ebx = the grain (also in the thread's grain slot), a native stack as on a worker.
#pragma once
#include <cstdint>
#include <vector>
#include "ForeignFunctions.h"
#include "support/RegisterCall.h"

struct CallFrame {
    uint32_t number;
    uint32_t count;
    const uint32_t *args;
    uint32_t *grainStackTop;
    void *grain;
    uint32_t ebpIn, ediIn;
    uint32_t espBefore, espAfter, ebxAfter, ebpAfter, ediAfter;
    uint32_t nativeTop;
};

inline void CallForeign(CallFrame *frame) {
    std::vector<uint32_t> pushes{frame->number};
    pushes.insert(pushes.end(), frame->args, frame->args + frame->count);   // first argument first
    RegisterCall call{};
    call.routine = reinterpret_cast<const void *>(RTSForeignCall);
    call.ebx = reinterpret_cast<uint32_t>(frame->grain);
    call.ecx = frame->count;
    call.ebp = frame->ebpIn;
    call.edi = frame->ediIn;
    call.stackTop = frame->grainStackTop;
    call.flags = kCallEnter | kSetGrainSlot | kNativeStack;
    call.pushes = pushes.data();
    call.pushCount = pushes.size();
    RunRegisterCall(&call);
    frame->espBefore = reinterpret_cast<uint32_t>(frame->grainStackTop);
    frame->espAfter = call.espOut;
    frame->ebxAfter = call.ebxOut;
    frame->ebpAfter = call.ebpOut;
    frame->ediAfter = call.ediOut;
    frame->nativeTop = call.nativeTop;
}

extern "C" void SpoilingHandler();
extern "C" void StackLeavingHandler();
extern "C" void OtherGrainBody();
extern "C" uint32_t OtherGrainRuns;
