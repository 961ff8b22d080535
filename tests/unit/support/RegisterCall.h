// One register-level call as compiled code or the run-time system makes it: the registers in,
// a grain stack of the test's own (with words pushed before the entry), the thread's grain slot
// and native stack pointer as on a worker, and the registers out at whichever exit the routine
// reached: the return to the caller or one of the exit points a test hands the routine as a
// continuation, a handler or a grain's start.
#pragma once
#include <cstdint>

enum RegisterCallFlags : uint32_t {
  kCallEnter = 1,     // enter by a call that returns to RegisterCallReturned; else by a jump
  kSetGrainSlot = 2,  // the thread's GCB slot holds ebx while the routine runs
  kNativeStack = 4,   // the native stack pointer lies below the harness's frame (restored after)
  kFpuStatus = 8,     // record the x87 status word at the exit
  kTrapFlag = 16,     // enter with the trap flag set: a single-step exception at every instruction
};

// The exits, by number in RegisterCall::exit.
enum RegisterCallExit : uint32_t {
  kExitReturned = 1, kExit2 = 2, kExit3 = 3, kExit4 = 4, kExit5 = 5, kExit6 = 6, kExit7 = 7, kExit8 = 8
};

struct RegisterCall {
  const void *routine;
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
  uint32_t *stackTop;        // esp before the pushes; null: the harness's own, below its frame
  uint32_t flags;
  const uint32_t *pushes;    // pushed first to last before the entry
  uint32_t pushCount;
  // Filled at the exit.
  uint32_t exit;
  uint32_t eaxOut, ebxOut, ecxOut, edxOut, esiOut, ediOut, ebpOut;
  uint32_t espOut;           // esp when the exit was reached
  uint32_t espEntry;         // esp after the pushes, before the return address
  uint32_t nativeTop;        // the native stack pointer of kNativeStack
  uint32_t grainSlotOut;     // the thread's GCB slot at the exit
  uint32_t fpuStatus;        // with kFpuStatus
  uint32_t eflagsOut;        // the flags at the exit
};
static_assert(sizeof(RegisterCall) == 104);

extern "C" {
void RunRegisterCall(RegisterCall *call);
// Exit points: each records the registers and returns from RunRegisterCall.
void RegisterCallReturned();
void RegisterCallExit2();
void RegisterCallExit3();
void RegisterCallExit4();
void RegisterCallExit5();
void RegisterCallExit6();
void RegisterCallExit7();
void RegisterCallExit8();
}
