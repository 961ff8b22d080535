// A grain-side caller of RTSForeignCall for the tests.
#pragma once
#include <cstdint>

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
static_assert(sizeof(CallFrame) == 52);

extern "C" void CallForeign(CallFrame *frame);
extern "C" void SpoilingHandler();
extern "C" void StackLeavingHandler();
extern "C" void OtherGrainBody();
extern "C" uint32_t OtherGrainRuns;
