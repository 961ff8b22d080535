// A caller of the register-level fork, die and signal routines for the tests, on the shared
// register-call harness: the routine runs on a stack of the test's own with ebx = the grain
// (also in the thread's grain slot) and a native stack as on a worker, and comes back to the
// test at whichever place it continues: the caller's continuation (the routine returned), a
// child's start, the parent's resumption after a join, or a grain that the scheduler dispatched.
#pragma once
#include <cstdint>
#include "support/RegisterCall.h"

enum Outcome : uint32_t { kReturned = 1, kChildStarted = 2, kParentResumed = 3, kScheduler = 4 };

struct Scene {
    const void *routine;
    void *grain;         // ebx
    uint32_t ebp;
    uint32_t *stackTop;  // esp before the call
    uint32_t ecx, esi, edi, eax;
    uint32_t outcome;
    uint32_t ebxAt, espAt, ebpAt, esiAt, gcbAt;
    uint32_t jump;       // 1: enter the routine by a jump (a resumption), not by a call
};

// The four places a routine may continue at, by outcome.
inline void (&ForkReturnPoint)() = RegisterCallReturned;
inline void (&ChildStart)() = RegisterCallExit2;
inline void (&ParentResumed)() = RegisterCallExit3;
inline void (&SchedulerReached)() = RegisterCallExit4;

inline void RunScene(Scene *scene) {
    RegisterCall call{};
    call.routine = scene->routine;
    call.eax = scene->eax;
    call.ebx = reinterpret_cast<uint32_t>(scene->grain);
    call.ecx = scene->ecx;
    call.esi = scene->esi;
    call.edi = scene->edi;
    call.ebp = scene->ebp;
    call.stackTop = scene->stackTop;
    call.flags = (scene->jump ? 0 : kCallEnter) | kSetGrainSlot | kNativeStack;
    RunRegisterCall(&call);
    scene->outcome = call.exit;
    scene->ebxAt = call.ebxOut;
    scene->espAt = call.espOut;
    scene->ebpAt = call.ebpOut;
    scene->esiAt = call.esiOut;
    scene->gcbAt = call.grainSlotOut;
}
