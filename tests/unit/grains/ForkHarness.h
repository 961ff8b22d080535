// A caller of the register-level fork routines for the tests.
#pragma once
#include <cstdint>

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
static_assert(sizeof(Scene) == 60);

extern "C" {
void RunScene(Scene *scene);
void ForkReturnPoint();
void ChildStart();
void ParentResumed();
void SchedulerReached();
}
