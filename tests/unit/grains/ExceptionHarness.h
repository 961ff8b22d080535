// Runs one continuation or frame-release routine as an exception would reach it, on a stack of
// the test's own, and comes back at whichever capture handler the routine continues at.
#pragma once
#include <cstdint>

struct ExceptionScene {
    const void *routine;
    uint32_t ebx, ebp, edi, eax;
    uint32_t *stackTop;   // esp at entry
    // Filled by the capture handler that the routine reached.
    uint32_t reached;     // 1 = CaptureA, 2 = CaptureB, 3 = the marked handler
    uint32_t ebxAt, ebpAt, ediAt, espAt;
};
static_assert(sizeof(ExceptionScene) == 44);

extern "C" {
void RunExceptionScene(ExceptionScene *scene);
void CaptureA();
void CaptureB();
extern const uint8_t MarkedCallSite[];   // a call-site marker naming a handler 16 bytes back
extern const uint8_t RaiseCallSite[];    // the displacement word after a raise call: CaptureA
void TypeInitialise();
void TypeCopy();
void TypeFinalise();
extern uint32_t gTypeFinalised, gTypeFinalSize;
}
