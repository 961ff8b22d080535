// The clock tick: its thread, its visits to the workers, time slicing and preemption.
// Layouts shared by the register-level routines (.S) and the ordinary functions (C++).
#pragma once

// PreemptionFrame: a 256-byte block of the target worker's own 2^8-byte free list, an image of
// a stack that the resume routines pop.
#define PREEMPTION_FRAME_CLASS 8
#define PF_ESP_FIRST 0x00          /* the interrupted ESP; the grain's saved EBP points here */
#define PF_FPU 0x6c                /* 108-byte x87 state (FSAVE image), kind 2 only */
#define PF_FPU_BYTES 108
#define PF_EDI 0xd8
#define PF_ESI 0xdc
#define PF_EBX 0xe0
#define PF_EDX 0xe4
#define PF_ECX 0xe8
#define PF_EAX 0xec
#define PF_EBP 0xf0
#define PF_EIP 0xf4
#define PF_EFLAGS 0xf8
#define PF_ESP 0xfc

// Results of RTSPreemptGranule.
#define PREEMPT_NONE 0
#define PREEMPT_INTEGER 1
#define PREEMPT_FPU 2

// The i386 thread context record (CONTEXT) as the preemption reads and rewrites it.
#define CTX_FLAGS 0x00
#define CTX_FLOAT_SAVE 0x1c        /* FLOATING_SAVE_AREA: the same 108 bytes as an FSAVE image */
#define CTX_FPU_CONTROL 0x1c
#define CTX_FPU_STATUS 0x20
#define CTX_FPU_TAG 0x24
#define CTX_EDI 0x9c
#define CTX_ESI 0xa0
#define CTX_EBX 0xa4
#define CTX_EDX 0xa8
#define CTX_ECX 0xac
#define CTX_EAX 0xb0
#define CTX_EBP 0xb4
#define CTX_EIP 0xb8
#define CTX_EFLAGS 0xc0
#define CTX_ESP 0xc4

#define CONTEXT_FLAGS_CONTROL_INTEGER 0x10003
#define CONTEXT_FLAGS_CONTROL_INTEGER_FPU 0x1000B
#define CONTEXT_FLAGS_EXCEPTION_REQUEST 0x40000000
#define CONTEXT_FLAGS_EXCEPTION_REPORTING 0x80000000
#define CONTEXT_FLAGS_EXCEPTION_STATE_MASK 0x98000000

// What a dispatched grain finds in the x87 unit after a preemption redirected its worker.
#define PREEMPT_FPU_CONTROL 0x037B
#define FPU_TAG_ALL_EMPTY 0xFFFF
#define EFLAGS_DIRECTION 0x400

// The frame-pointer test of the preemption.
#define PREEMPT_MIN_FRAME_ALIGNMENT 64
#define PREEMPT_MAX_STACK_DEPTH 0x100000

// Canary words of compiled frames.
#define CANARY_VALUE 0x52B396AC

// Worker scratch areas: 64 bytes each, the worker's at (worker number + 1) * 64 (slot 60).
#define WORKER_SCRATCH_BYTES 64
#define WS_EBX 0x00
#define WS_EAX 0x04
#define WS_EBP 0x08
#define WS_EIP 0x0c
#define WS_EFLAGS 0x10

// Region flags that the clock tick tests.
#define CS_FLAG_EXCEPTION_HANDLER 0x1
#define CS_FLAG_UNTRUSTED_FRAME 0x2
#define CS_FLAGS_NO_PREEMPTION 0x420f
#define CS_FLAGS_NO_CANARY_CHECK 0x4207

#ifndef __ASSEMBLER__
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "memory/RTSMemory.h"

static_assert(offsetof(CONTEXT, ContextFlags) == CTX_FLAGS);
static_assert(offsetof(CONTEXT, FloatSave) == CTX_FLOAT_SAVE);
static_assert(offsetof(CONTEXT, FloatSave.ControlWord) == CTX_FPU_CONTROL);
static_assert(offsetof(CONTEXT, FloatSave.StatusWord) == CTX_FPU_STATUS);
static_assert(offsetof(CONTEXT, FloatSave.TagWord) == CTX_FPU_TAG);
static_assert(offsetof(CONTEXT, FloatSave.Cr0NpxState) == CTX_FLOAT_SAVE + PF_FPU_BYTES);
static_assert(offsetof(CONTEXT, Edi) == CTX_EDI && offsetof(CONTEXT, Esi) == CTX_ESI);
static_assert(offsetof(CONTEXT, Ebx) == CTX_EBX && offsetof(CONTEXT, Edx) == CTX_EDX);
static_assert(offsetof(CONTEXT, Ecx) == CTX_ECX && offsetof(CONTEXT, Eax) == CTX_EAX);
static_assert(offsetof(CONTEXT, Ebp) == CTX_EBP && offsetof(CONTEXT, Eip) == CTX_EIP);
static_assert(offsetof(CONTEXT, EFlags) == CTX_EFLAGS && offsetof(CONTEXT, Esp) == CTX_ESP);
static_assert((CONTEXT_CONTROL | CONTEXT_INTEGER) == CONTEXT_FLAGS_CONTROL_INTEGER);
static_assert((CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT) ==
              CONTEXT_FLAGS_CONTROL_INTEGER_FPU);
static_assert(PF_FPU + PF_FPU_BYTES == PF_EDI && PF_ESP == (1 << PREEMPTION_FRAME_CLASS) - 4);

extern "C" {
// Switches and state of the clock tick (the option switches are in RTSGlobals.h).
extern HANDLE gClockTickThreadHandle;   // null while no clock-tick thread was created
extern uint32_t gClockTickThreadId;
extern volatile uint32_t gTimeSliceTarget;
extern HANDLE gTimeSliceTargetHandle;
extern CONTEXT gTimeSliceContext;
extern uint32_t gTimeSlicePC;
extern void *gPreemptedGrain;
extern int32_t gGetContextReliable;
extern volatile int32_t gCtrlBreakRequested;
extern uint32_t gCanaryChecking;
extern uint32_t gPeriodicPoolDumpVisits;
extern volatile int32_t gPendingPreemptions;
extern uint8_t gWorkerScratchAreas[];

// Ordinary functions.
void CreateClockTickHandler(void);
unsigned long __stdcall ClockTickHandler(void *);
void ClockTickLoop(void);
uint32_t RTSC_TimeSlicerSuspend(void);
uint32_t RTSC_ClockTick_GetThreadContext(uint32_t flags, const char *activity);
uint32_t RTSC_ClockTick_TargetTlsSlot(uint32_t k);
uint32_t RTSC_ClockTick_TargetTebWord(uint32_t offset);
void TryToTimeSlice(void);
BOOL __stdcall ConsoleCtrlHandler(DWORD event);

// Register-level routines run on the clock-tick thread (C calling convention).
uint32_t RTSPreemptGranule(void);
uint32_t GarbageCollectThreadStorageQueues(void);
uint32_t RTSIsDivideInstruction(void);

// Resume addresses of preempted grains and the routine of canary-compiled programs.
void RTSResumePreemptedGrain(void);
void RTSResumePreemptedGrainFPU(void);
void RTSEnableCanaryChecking(void);
// Ends of the stretches that the code categories name.
void RTSResumePreemptedGrainEnd(void), RTSPreemptionEnd(void);
}
#endif
