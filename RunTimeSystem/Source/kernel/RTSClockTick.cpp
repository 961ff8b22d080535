// The clock-tick thread: it visits the workers one after another, each with its thread
// suspended, trims the worker's free lists, checks the running grain's stack canaries, prints the
// CTRL-BREAK dump and, when time slicing is on, preempts the running grain.
//
// While a worker is suspended it may hold any lock, the console's included: the clock tick never
// waits for a lock here.  It prints only through the clock-tick try-locks, takes the target's
// queue lock with a bounded number of tries and gives up a trim whose shared list stays busy.
#include "RTSClockTick.h"

#include <windows.h>

#include <cstdio>

#include "RTSCCode.h"
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSStartup.h"
#include "RTSStatistics.h"
#include "RTSWorkers.h"
#include "debug/RTSDiagnostics.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemory.h"

extern "C" {
HANDLE gClockTickThreadHandle;
uint32_t gClockTickThreadId;
volatile uint32_t gTimeSliceTarget;
HANDLE gTimeSliceTargetHandle;
alignas(16) CONTEXT gTimeSliceContext;
uint32_t gTimeSlicePC;
void *gPreemptedGrain;
int32_t gGetContextReliable;
volatile int32_t gCtrlBreakRequested;
uint32_t gCanaryChecking;
uint32_t gPeriodicPoolDumpVisits;
volatile int32_t gPendingPreemptions;
alignas(64) uint8_t gWorkerScratchAreas[(MAX_WORKERS + 1) * WORKER_SCRATCH_BYTES];
}

namespace {

constexpr int32_t kClockTickThreadNumber = -3;
constexpr DWORD kClockTickStackBytes = 0x100000;
constexpr uint32_t kPeriodicDumpVisits = 250;
// A context read that keeps failing gives up after this many tries, so that the worker is
// resumed instead of being held for ever.
constexpr int kContextReadTries = 100;

// Results of the suspend and context helpers.
constexpr uint32_t kSuspended = 0, kNotSuspended = 1, kSkipped = 2, kAlreadySuspended = 3;
constexpr uint32_t kContextRead = 0, kContextGaveUp = 1, kContextInSystem = 3;

uint32_t TargetWorker() { return gTimeSliceTarget; }
const uint8_t *TargetTeb() { return static_cast<const uint8_t *>(gWorkerTeb[TargetWorker()]); }

// The CS_Table flags of the region that holds pc, 0 outside every region.
uint32_t RegionFlags(uint32_t pc) {
  if (gCSTable.start == 0) return 0;   // no table merged yet
  const CSEntry *e = RTSC_SearchCSTable(pc);
  return (e != nullptr && pc >= e->start && pc < e->end) ? e->flags : 0;
}

bool OnTargetNativeStack(uint32_t esp) {
  return esp < RTSC_ClockTick_TargetTebWord(TEB_STACK_BASE) &&
         esp >= RTSC_ClockTick_TargetTebWord(TEB_STACK_LIMIT);
}

// Inside compiled code's inline entry or exit sequence, between the read of a free-list head and
// the store of the new one: the worker's lists must not change under it, and it must not move
// to another worker (the sequence holds the address of this worker's list).
constexpr uint32_t kEntrySequenceBytes = 32, kExitSequenceBytes = 25;
bool InFreeListSequence(uint32_t pc) {
  if (!RTSC_IsLoadedCodePC(pc)) return false;
  uint32_t start = pc & ~uint32_t(63);
  if (pc - start < kEntrySequenceBytes && RTSIsAREntryCode(start)) return true;
  for (uint32_t a = pc; a + kExitSequenceBytes > pc && a >= gLoadedCodeStart; a--)
    if (RTSIsARExitCode(a)) return true;
  return false;
}

uint64_t Now() { return RTSReadTimeStamp(); }

bool Profiling() { return gStackTraceProfiling && RTSEnableProfileCodeFlag; }

// The target as the profiler's samplers read it.
ProfileSample TargetSample() {
  const CONTEXT &c = gTimeSliceContext;
  return ProfileSample{c.Eip, c.Esp, c.Ebp, RTSC_ClockTick_TargetTlsSlot(TLS_INDEX_TOS),
                       RTSC_ClockTick_TargetTebWord(TEB_STACK_BASE), RTSC_ClockTick_TargetTebWord(TEB_STACK_LIMIT),
                       gActivityCode[TargetWorker()]};
}

// A word of the target's memory, read only when it lies in dynamic data.
bool ReadDynamicWord(uint32_t address, uint32_t *value) {
  if (address % 4 != 0 || !RTSC_IsDynamicDataAddress(address)) return false;
  *value = *reinterpret_cast<const volatile uint32_t *>(address);
  return true;
}

// The canary check of the running grain's current frame.
void CheckCanaries(uint32_t pc) {
  const CONTEXT &c = gTimeSliceContext;
  const int32_t w = static_cast<int32_t>(TargetWorker());
  uint32_t a = c.Ebp, k = 0;
  // The frame's size class lies in its word 5; a frame outside dynamic data, or one whose word
  // gives no size class it could have, is not checked.
  if (!ReadDynamicWord(a + 0x14, &k) || k < SIZE_CLASS_MIN || k > SIZE_CLASS_MAX || a % (1u << k) != 0) return;
  const uint32_t s = 1u << k, top = a + s, esp = c.Esp;
  const char *damage = nullptr;
  if (esp == top) {
    RTSC_ConsoleTryAtomicRTS_printf(w,
        "Bad ESP? %x (timing splinter) @EIP %x caught function at moment of entry/exit EBP %x, ARsize %x (clock tick)\n",
        esp, pc, a, s);
    return;
  }
  char text[160];
  if (a < esp && esp < top) {
    uint32_t tos = 0, tosWord = 0, bos = 0;
    if (!ReadDynamicWord(top - 4, &tos) || !ReadDynamicWord(tos, &tosWord) || tosWord != CANARY_VALUE) {
      std::snprintf(text, sizeof text, "TOS Canary word damaged EBP %x @EIP %x ARsize %x (clock tick)\n", a, pc, s);
      damage = text;
    } else if (!ReadDynamicWord(top - 8, &bos) || bos != CANARY_VALUE) {
      std::snprintf(text, sizeof text, "BOS Canary word damaged EBP %x @EIP %x ARSize %x (clock tick)\n", a, pc, s);
      damage = text;
    }
  } else {
    std::snprintf(text, sizeof text, "Bad ESP %x found @EIP %x EBP %x Top %x (clock tick)\n", esp, pc, a, top);
    damage = text;
  }
  if (damage == nullptr || !RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(w)) return;
  RTSC_PrintPrefix();
  RTSC_Print(damage);
  RTSC_PrintPCLocation(pc);
  RTSC_ConsoleUnlockStream();
}

// Backtrace of a worker that runs an ordinary function: its grain stack pointer is in slot 61,
// whose first word is the grain's frame, and its grain in slot 62.
void BacktraceFromSavedStack() {
  uint32_t record = 0;
  if (ReadDynamicWord(RTSC_ClockTick_TargetTlsSlot(TLS_INDEX_TOS), &record))
    RTSC_Backtrace(record, RTSC_ClockTick_TargetTlsSlot(TLS_INDEX_GCB));
}

// The CTRL-BREAK dump of the target; the caller holds the console.
void PrintCtrlBreakDump(uint32_t pc, uint32_t flags) {
  const CONTEXT &c = gTimeSliceContext;
  RTSC_Print("\n");
  RTSC_PrintPrefix();
  RTSC_Print("CTRL-BREAK ");
  RTSC_PrintPCLocation(pc);
  RTSC_Print("\n");
  if (RTSC_IsLoadedCodePC(pc)) {
    RTSC_Print("In MIRVALDO application code\n");
    if (flags & CS_FLAG_UNTRUSTED_FRAME)
      RTSC_Print("In transaction, can't trust frame pointer?\n");
    else
      RTSC_Backtrace(c.Ebp, c.Ebx);
  } else if (RTSC_IsRTSCCodePC(pc)) {
    RTSC_Print("In C RuntimeSystem code\n");
    BacktraceFromSavedStack();
  } else if (flags & CS_FLAG_EXCEPTION_HANDLER) {
    RTSC_Print("In Exception Handler\n");
    RTSC_Backtrace(c.Ebp, c.Ebx);
  } else {
    RTSC_PrintPCLocation(pc);
    RTSC_Print("\n");
    if (gAwakeWorkers > 0) {
      RTSC_Print("In system code\n");
      RTSC_printf("PC = %x\n", pc);
      BacktraceFromSavedStack();
    } else {
      RTSC_Print("No running grains; deadlocked?\n");
      RTSC_PrintLiveSemaphores();
    }
  }
}

// CTRL-BREAK: one dump at the next visit whose console can be taken without waiting for the
// target.
void CtrlBreak(uint32_t pc, uint32_t flags) {
  if (!gCtrlBreakRequested) return;
  if (!RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(static_cast<int32_t>(TargetWorker()))) return;
  gCtrlBreakRequested = 0;
  PrintCtrlBreakDump(pc, flags);
  RTSC_ConsoleUnlockStream();
}

void TracePrint(const char *text) {
  if (!RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(static_cast<int32_t>(TargetWorker()))) return;
  RTSC_Print(text);
  RTSC_ConsoleUnlockStream();
}

// -!5: every 250th visit, after the worker was resumed: no lock of a suspended worker is in the
// way, and the figures are read before the console is taken.
void PeriodicPoolDump() {
  if (gPeriodicPoolDumpVisits++ % kPeriodicDumpVisits != 0) return;
  const uint32_t pages = RTSC_CountVirtualPages();
  PoolStatistics general;
  RTSC_ReadPoolStatistics(&gGeneralPool, &general);
  if (!RTSC_ClockTick_ConsoleTryLockStream()) return;
  RTSC_PrintPrefix();
  RTSC_printf("*** Number of Virtual Pages Allocated: %u\n", pages);
  RTSC_PrintPoolStatisticsRead(&general);
  RTSC_PrintThreadARQueueLengths(TargetWorker());
  RTSC_PrintSharedARQueueLengths();
  RTSC_ConsoleUnlockStream();
}

// A visit of the worker in gTimeSliceTarget.
void Visit() {
  const uint32_t w = TargetWorker();
  if (!gWorkerAlive[w]) return;
  if (__atomic_exchange_n(&gWorkerInterruptLock[w], 0, __ATOMIC_SEQ_CST) == 0) return;
  const uint32_t suspended = RTSC_TimeSlicerSuspend();
  if (suspended == kNotSuspended || suspended == kSkipped) {
    __atomic_store_n(&gWorkerInterruptLock[w], -1, __ATOMIC_SEQ_CST);
    return;
  }
  if (suspended == kSuspended) {
    if (gDoNotInterruptCount[w] != 0) {
      // A sleeping worker is only looked at for the CTRL-BREAK dump once every worker sleeps:
      // nothing else would ever print it.
      const bool allAsleep = gCtrlBreakRequested && gAwakeWorkers == 0;
      if (gActivityCode[w] != ACTIVITY_NONE || allAsleep) {
        uint32_t r = RTSC_ClockTick_GetThreadContext(CONTEXT_FLAGS_CONTROL_INTEGER, "ClockTickHandlerFF");
        if (r == kContextInSystem && gTimeSliceTrace) TracePrint("?");
        if (r == kContextRead && Profiling()) {
          const ProfileSample sample = TargetSample();
          RTSC_ProfileSampleForeign(&sample);
        }
        if (r == kContextRead && allAsleep) {
          gTimeSlicePC = gTimeSliceContext.Eip;
          CtrlBreak(gTimeSlicePC, RegionFlags(gTimeSlicePC));
        }
      }
    } else {
      uint32_t r = RTSC_ClockTick_GetThreadContext(CONTEXT_FLAGS_CONTROL_INTEGER, "ClockTickHandler");
      if (r == kContextInSystem && gTimeSliceTrace) TracePrint("?");
      if (r == kContextRead) TryToTimeSlice();
    }
  }
  if (ResumeThread(gTimeSliceTargetHandle) == static_cast<DWORD>(-1))
    RTSC_WindowsApiFailure("ResumeThread", "ClockTickHandler");
  __atomic_store_n(&gWorkerInterruptLock[w], -1, __ATOMIC_SEQ_CST);
}

// Whether the worker needs a visit now.  A visit costs a suspend, a context read and a resume
// (a few hundred microseconds under some systems, with the worker stopped meanwhile), so a worker
// is held only when something needs it held: a CTRL-BREAK dump, profiling, canary checks, a
// possible preemption (time slicing, and with an interval only when the worker has other work
// queued), or its trim.  Trims take one worker per pass in turn.  A worker that must not be
// interrupted (in a foreign call, or asleep in the scheduler) is only sampled by the profiler,
// and looked at for a CTRL-BREAK dump once every worker sleeps.
bool VisitWanted(uint32_t w, bool trimTurn) {
  if (!gWorkerAlive[w]) return false;
  if (gDoNotInterruptCount[w] != 0)
    return gStackTraceProfiling || (gCtrlBreakRequested && gAwakeWorkers == 0);
  if (gCtrlBreakRequested || gStackTraceProfiling || gTimeSliceSetContextOnly) return true;
  if (gCanaryChecking && !gSkipCanaryChecks) return true;
  if (gTimeSlicing && (gTimeSliceInterval == 0 || QueueHasGrain(gWorkerRecords[w]))) return true;
  return trimTurn && gThreadStorageTrimming;
}

// The clock tick's exception frame: an exception in the clock-tick thread ends the run.
struct ExceptionRegistration {
  ExceptionRegistration *next;
  void *handler;
};
constexpr DWORD kThreadNamingException = 0x406D1388;

extern "C" EXCEPTION_DISPOSITION __cdecl ClockTickExceptionHandler(EXCEPTION_RECORD *record, void *,
                                                                   CONTEXT *context, void *) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  if (record->ExceptionCode == kThreadNamingException) return ExceptionContinueExecution;
  EXCEPTION_POINTERS pointers{record, context};
  SaveExceptionContext(&pointers);
  RTSC_ClockTick_ConsoleLockStreamDisaster();
  PrintExceptionReport("ClockTickHandler", record->ExceptionCode);
  RTSC_Exit(17);
}

}  // namespace

extern "C" {

uint32_t RTSC_ClockTick_TargetTlsSlot(uint32_t k) {
  return RTSC_ClockTick_TargetTebWord(TLS_SLOT_OFFSET(k));
}

uint32_t RTSC_ClockTick_TargetTebWord(uint32_t offset) {
  return *reinterpret_cast<const volatile uint32_t *>(TargetTeb() + offset);
}

uint32_t RTSC_TimeSlicerSuspend(void) {
  const uint32_t w = TargetWorker();
  gTimeSliceTargetHandle = gWorkerThreadHandle[w];
  const DWORD count = SuspendThread(gTimeSliceTargetHandle);
  if (count == 0) return kSuspended;
  if (count != static_cast<DWORD>(-1)) {
    // A debugger holds its debuggee's workers suspended for as long as it likes: no surprise
    // there, and a line on every visit would bury the program's own output.
    if (!gDebuggeeMode)
      RTSC_ConsoleTryAtomicRTS_printf(static_cast<int32_t>(w),
          "HACK: Surprise suspend count %u WindowsThread %x MIRVALDO thread %u \n", static_cast<unsigned>(count),
          reinterpret_cast<unsigned>(gTimeSliceTargetHandle), w);
    return kAlreadySuspended;
  }
  const DWORD e = GetLastError();
  const int p = GetThreadPriority(gTimeSliceTargetHandle);
  if (p == THREAD_PRIORITY_ERROR_RETURN && !gWorkerAlive[w]) {
    RTSC_ConsoleTryAtomicRTS_printf(-1,
        "TimeSlicer SuspendThread %u errorcode %u then THREAD_PRIORITY_ERROR_RETURN errorcode %u\n", w,
        static_cast<unsigned>(e), static_cast<unsigned>(GetLastError()));
    return kNotSuspended;
  }
  if (p == THREAD_PRIORITY_ERROR_RETURN) {
    RTSC_ConsoleTryAtomicRTS_printf(-1,
        "TimeSlicer SuspendThread %u errorcode then THREAD_PRIORITY_ERROR_RETURN errorcode %u\n", w,
        static_cast<unsigned>(e));
    RTSC_WindowsApiFailure("GetThreadPriority", "ClockTickHandler");
  }
  if (e != ERROR_ACCESS_DENIED)
    RTSC_ConsoleTryAtomicRTS_printf(-1, "TimeSlicer SuspendThread %u errorcode %x priority %u skipping this thread!\n",
                                    w, static_cast<unsigned>(e), static_cast<unsigned>(p));
  return kSkipped;
}

uint32_t RTSC_ClockTick_GetThreadContext(uint32_t flags, const char *activity) {
  gTimeSliceContext.ContextFlags = flags | CONTEXT_FLAGS_EXCEPTION_REQUEST;
  for (int tries = 0; !GetThreadContext(gTimeSliceTargetHandle, &gTimeSliceContext); tries++) {
    const DWORD e = GetLastError();
    if (gClockTickStop || tries >= kContextReadTries) return kContextGaveUp;
    DWORD handleFlags = 0;
    if (!GetHandleInformation(gTimeSliceTargetHandle, &handleFlags))
      RTSC_ConsoleTryAtomicRTS_printf(static_cast<int32_t>(TargetWorker()), "GetHandleInformation Failed %u \n",
                                      static_cast<unsigned>(GetLastError()));
    RTSC_ConsoleTryAtomicRTS_printf(static_cast<int32_t>(TargetWorker()), "Ignoring failed GetThreadContext in %s %u\n",
                                    activity, static_cast<unsigned>(e));
    gTimeSliceContext.ContextFlags = flags | CONTEXT_FLAGS_EXCEPTION_REQUEST;
  }
  if (gGetContextReliable &&
      (gTimeSliceContext.ContextFlags & CONTEXT_FLAGS_EXCEPTION_STATE_MASK) != CONTEXT_FLAGS_EXCEPTION_REPORTING)
    return kContextInSystem;
  return kContextRead;
}

void TryToTimeSlice(void) {
  const uint32_t pc = gTimeSliceContext.Eip;
  gTimeSlicePC = pc;
  const uint32_t flags = RegionFlags(pc);
  const int32_t w = static_cast<int32_t>(TargetWorker());

  if (Profiling()) {
    const uint64_t start = Now();
    const ProfileSample sample = TargetSample();
    RTSC_ProfileSampleWorker(&sample);
    gProfilerTicks += Now() - start;
  }

  CtrlBreak(pc, flags);

  if (gCanaryChecking && !gSkipCanaryChecks && !(flags & CS_FLAGS_NO_CANARY_CHECK) && RTSC_IsLoadedCodePC(pc))
    CheckCanaries(pc);

  if (flags & CS_FLAGS_NO_PREEMPTION) return;
  if (InFreeListSequence(pc)) return;

  // A worker in an ordinary function may hold a shared-list lock or be refilling its own lists
  // from the native stack: its lists are left alone then.
  if (gThreadStorageTrimming && !OnTargetNativeStack(gTimeSliceContext.Esp) && !RTSC_IsRTSCCodePC(pc)) {
    const uint64_t start = Now();
    if (GarbageCollectThreadStorageQueues() == 0)
      RTSC_ConsoleTryAtomicRTS_printf(w,
          "gSharedARQueue locked too long, did not complete GarbageCollectThreadStorageQueues Eip=%x\n", pc);
    gThreadTrimTicks += Now() - start;
  }

  if (gTimeSliceSetContextOnly) {
    if (!SetThreadContext(gTimeSliceTargetHandle, &gTimeSliceContext))
      RTSC_WindowsApiFailure("SetThreadContext", "TimeSlice Resume always -tJ");
    return;
  }
  if (!gTimeSlicing) return;
  // A worker held on a debugger breakpoint stays where the debugger expects it.
  if (gDebuggeeMode && (DbgIsBreakpointAddress(pc) || DbgIsBreakpointAddress(pc - 1))) return;
  if (*reinterpret_cast<const uint8_t *>(pc) == 0x64 && RTSC_IsLoadedCodePC(pc))
    RTSC_ConsoleTryAtomicRTS_printf(w, "EIP points to FS: instruction at TryToTimeSlice %x\n", pc);
  const uint32_t kind = RTSPreemptGranule();
  if (kind == PREEMPT_NONE) return;
  if (gTimeSliceTrace) TracePrint(kind == PREEMPT_INTEGER ? "#" : "%");
  if (!SetThreadContext(gTimeSliceTargetHandle, &gTimeSliceContext))
    RTSC_WindowsApiFailure("SetThreadContext", "TimeSlicing");
}

// Under -tP, the preempted program counter; skipped when the console is not free at once.
void RTSC_ClockTick_PrintPreemptedPC(uint32_t pc) {
  if (!RTSC_ClockTick_ConsoleTryLockStreamSuspendedThreadID(static_cast<int32_t>(TargetWorker()))) return;
  RTSC_wprintf(L"\nTS PC: %x ", pc);
  RTSC_ConsoleUnlockStream();
}

void ClockTickLoop(void) {
  uint64_t t0 = Now();
  while (gClockTickHold) Sleep(0);
  gTimeSliceTarget = 0;
  uint32_t trimTurn = 0;
  for (;;) {
    if (gClockTickStop) {
      gClockTickFinished = 1;
      ExitThread(0);
    }
    const uint32_t w = TargetWorker();
    if (w == 0) {
      gClockTickWorkTicks += Now() - t0;
      if (gTimeSliceInterval > 0) Sleep(gTimeSliceInterval);
      t0 = Now();
      trimTurn = (trimTurn + 1) % gWorkerCount;
    }
    if (VisitWanted(w, w == trimTurn)) Visit();
    RTSC_RecycleLeftOverMemory();
    if (gPeriodicPoolDump) PeriodicPoolDump();
    gTimeSliceTarget = (w + 1) % gWorkerCount;
  }
}

unsigned long __stdcall ClockTickHandler(void *) {
  TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(static_cast<intptr_t>(kClockTickThreadNumber)));
  SetThreadName(static_cast<uint32_t>(-1), "ClockTickHandler");
  ExceptionRegistration frame;
  asm volatile("movl %%fs:0, %0" : "=r"(frame.next));
  frame.handler = reinterpret_cast<void *>(&ClockTickExceptionHandler);
  asm volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");
  ClockTickLoop();
  return 0;
}

void CreateClockTickHandler(void) {
  if (!gClockTickHold) {
    gClockTickFinished = 1;
    return;
  }
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, kClockTickStackBytes, ClockTickHandler, nullptr,
                          CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (h == nullptr) {
    RTSC_WindowsApiFailure("CreateThread", "CreateClockTickHandler");
    // Debug mode goes on without a clock tick; the end of the run must not wait for one.
    gClockTickFinished = 1;
    return;
  }
  gClockTickThreadHandle = h;
  gClockTickThreadId = id;
  CONTEXT c{};
  c.ContextFlags = CONTEXT_FLAGS_EXCEPTION_REQUEST | CONTEXT_FLAGS_CONTROL_INTEGER;
  if (!GetThreadContext(h, &c)) RTSC_WindowsApiFailure("GetThreadContext", "CreateClockTickHandler");
  if (c.ContextFlags & CONTEXT_FLAGS_EXCEPTION_REPORTING) {
    gGetContextReliable = 1;
    if (gVerbose) RTSC_ConsoleAtomic_printf("OS accepted CONTEXT_EXCEPTION_REQUEST %x\n",
                                            static_cast<unsigned>(c.ContextFlags));
  } else {
    gGetContextReliable = 0;
    if (gTimeSlicing) RTSC_printf("*** Timeslicing enabled but GetContext not reliable\n");
  }
  if (ResumeThread(h) == static_cast<DWORD>(-1)) RTSC_WindowsApiFailure("ResumeThread", "CreateClockTickHandler");
}

BOOL __stdcall ConsoleCtrlHandler(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  gCtrlBreakRequested = 1;
  return TRUE;
}

// RTSEnableCanaryChecking's report, on the worker's native stack.
RTSC_CODE void RTSC_PrintCompiledWithCanaries(void) {
  RTSC_MIRVALDOThread_ConsoleLockStream();
  RTSC_PrintPrefix();
  RTSC_PutString(L"*** Compiled with -D\n");
  RTSC_MIRVALDOThread_ConsoleUnlockStream();
}

}  // extern "C"
