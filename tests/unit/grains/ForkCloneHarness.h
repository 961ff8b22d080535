// A caller of the register-level fork routines that runs them one instruction at a time, so a
// test can interrupt the grain at any instruction as another worker would; on the shared
// register-call harness.
#pragma once
#include <cstdint>
#include "support/RegisterCall.h"

// Where a stepped scene ended.
enum StepOutcome : uint32_t {
    kStepReturned = 1,        // the caller's continuation, by return
    kStepChildStarted = 2,    // a child's start
    kStepParentResumed = 3,   // the parent's resumption after a join
    kStepScheduler = 4,       // a grain that the scheduler dispatched
    kStepAtContinuation = 5,  // the handler of the caller's continuation
    kStepAtChildStart = 6,    // the handler of the child's start
    kStepAtParentResume = 7,  // the handler of the parent's resumption
    kStepElsewhere = 8,       // the handler of any other place
};

inline void (&StepReturnPoint)() = RegisterCallReturned;
inline void (&StepChildStart)() = RegisterCallExit2;
inline void (&StepParentResumed)() = RegisterCallExit3;
inline void (&StepSchedulerReached)() = RegisterCallExit4;
inline void (&StepContinuationHandler)() = RegisterCallExit5;
inline void (&StepChildStartHandler)() = RegisterCallExit6;
inline void (&StepParentResumeHandler)() = RegisterCallExit7;
inline void (&StepElsewhereHandler)() = RegisterCallExit8;

struct StepScene {
    const void *routine;
    void *grain;         // ebx
    uint32_t ebp;
    uint32_t *stackTop;  // esp before the call
    uint32_t ecx, esi, edi;
    uint32_t outcome;
    uint32_t ebxAt, espAt, ebpAt, esiAt, ediAt, gcbAt;
};

// Calls the routine with the trap flag set: every instruction from the harness's last few on
// raises a single-step exception until a handler clears the flag.
inline void RunStepScene(StepScene *scene) {
    RegisterCall call{};
    call.routine = scene->routine;
    call.ebx = reinterpret_cast<uint32_t>(scene->grain);
    call.ecx = scene->ecx;
    call.esi = scene->esi;
    call.edi = scene->edi;
    call.ebp = scene->ebp;
    call.stackTop = scene->stackTop;
    call.flags = kCallEnter | kSetGrainSlot | kNativeStack | kTrapFlag;
    RunRegisterCall(&call);
    scene->outcome = call.exit;
    scene->ebxAt = call.ebxOut;
    scene->espAt = call.espOut;
    scene->ebpAt = call.ebpOut;
    scene->esiAt = call.esiOut;
    scene->ediAt = call.ediOut;
    scene->gcbAt = call.grainSlotOut;
}
