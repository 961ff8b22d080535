// Runs one continuation or frame-release routine as an exception would reach it, on a stack of
// the test's own, and comes back at whichever capture handler the routine continues at; on the
// shared register-call harness (entered by a jump, as an exception's continuation is).
#pragma once
#include <cstdint>
#include "support/RegisterCall.h"

struct ExceptionScene {
    const void *routine;
    uint32_t ebx, ebp, edi, eax;
    uint32_t *stackTop;   // esp at entry
    // Filled by the capture handler that the routine reached.
    uint32_t reached;     // 1 = CaptureA, 2 = CaptureB, 3 = the marked handler
    uint32_t ebxAt, ebpAt, ediAt, espAt;
};

// The capture handlers: exits 2 and 3 of the harness; the marked handler goes on at exit 4.
inline void (&CaptureA)() = RegisterCallExit2;
inline void (&CaptureB)() = RegisterCallExit3;

inline void RunExceptionScene(ExceptionScene *scene) {
    RegisterCall call{};
    call.routine = scene->routine;
    call.eax = scene->eax;
    call.ebx = scene->ebx;
    call.edi = scene->edi;
    call.ebp = scene->ebp;
    call.stackTop = scene->stackTop;
    RunRegisterCall(&call);
    scene->reached = call.exit - 1;
    scene->ebxAt = call.ebxOut;
    scene->ebpAt = call.ebpOut;
    scene->ediAt = call.ediOut;
    scene->espAt = call.espOut;
}

extern "C" {
extern const uint8_t MarkedCallSite[];   // a call-site marker naming a handler 16 bytes back
extern const uint8_t RaiseCallSite[];    // the displacement word after a raise call: CaptureA
void TypeInitialise();
void TypeCopy();
void TypeFinalise();
extern uint32_t gTypeFinalised, gTypeFinalSize;
}
