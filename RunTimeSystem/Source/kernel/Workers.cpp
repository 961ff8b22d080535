// Worker threads: the start of the workers and the wait for their end (their records and
// words are the ground floor's, base/RTSRecords.cpp).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSWorkers.h"
#include "debug/RTSDiagnostics.h"
#include "grains/RTSStops.h"

extern "C" {
// Worker i sets its entry to 1 once it runs again after suspending itself in debuggee mode.
volatile int32_t gDebuggeeWorkerReleased[MAX_WORKERS];
// The x87 control word every worker and every resumed grain starts from: 64-bit precision,
// round to nearest, every exception masked except zero divide.
const uint32_t RTSFPUStandardMode = 0x033B;
}

namespace {

// Does not return: in debug mode it breaks into the debugger first, then the run ends with status
// 17, as the other fatal paths here do.
[[noreturn]] void WorkerFailure(const char *operation, const char *activity) {
    RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
    std::printf("\nRTS: *** Internal Failure: Error executing %s while %s\n", operation, activity);
    std::printf("Windows NT Error Code %u\n", static_cast<unsigned>(GetLastError()));
    if (gDebugMode) DebugBreak();  // for an attached debugger
    RTSC_Exit(17);
}

}  // namespace

extern "C" {

uint64_t RTSReadTimeStamp(void);


// The marker is no runnable grain: its resume address is the failure routine, so a switch to it
// ends there instead of running stray code.
void InitEndOfReadyQueueMarker(void) {
    GrainRecord &m = EndOfReadyQueueMarker;
    std::memset(&m, 0, sizeof m);
    m.resume = reinterpret_cast<void *>(&RTSEndOfReadyQueueMarkerFailure);
    m.state = static_cast<uintptr_t>(-1);
    m.savedEsp = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(&m) - 0x40);
    m.backLink = reinterpret_cast<GrainRecord *>(-1);
}

// Builds the first grain by hand: a stack block, a resume address at RTSCCallMain's counterpart
// RTSCallMain, and a state that points to the end-of-queue marker. InitWorkerRecords then queues
// it.
void InitMainGrain(void) {
    // The 2 KB block aligned on 2 KB inside a 4 KB allocation.
    char *raw = static_cast<char *>(std::malloc(MAIN_STACK_ALLOCATION));
    // Rounds up to the next 2 KB boundary: raw 0x10010 gives 0x10800, and the block ends at
    // 0x11000, inside the allocation that ends at 0x11010. At most 2047 bytes are skipped, so 4 KB
    // is enough for any raw address.
    auto base = (reinterpret_cast<uintptr_t>(raw) + MAIN_STACK_BLOCK_SIZE - 1) &
                ~static_cast<uintptr_t>(MAIN_STACK_BLOCK_SIZE - 1);
    auto *block = reinterpret_cast<uint32_t *>(base);
    // The test is on raw and must stay ahead of the first write through block.
    if (raw == nullptr) {
        RTSC_InternalFailureHeader();
        std::printf("Cannot allocate the main grain's stack\n");
        RTSC_Exit(17);
    }
    // The mark lies in the lowest word, where savedEbp points, while savedEsp starts at the high
    // end and the stack grows down towards it.
    block[0] = BOTTOM_FRAME_MARK;
    gMainStackBlockStart = block;
    gMainStackBlockEnd = reinterpret_cast<char *>(block) + MAIN_STACK_BLOCK_SIZE;

    GrainRecord &g = MainGrain;
    std::memset(&g, 0, sizeof g);
    g.resume = reinterpret_cast<void *>(&RTSCallMain);
    g.state = reinterpret_cast<uintptr_t>(&EndOfReadyQueueMarker);
    g.savedEsp = gMainStackBlockEnd;
    g.savedEbp = block;
    g.pool = &gGeneralPool;
    g.exception = reinterpret_cast<void *>(GR_NO_EXCEPTION);
}

// Fills all MAX_WORKERS records, whatever gWorkerCount is. Only worker 0 gets a grain, which is
// both head and tail of its queue.
void InitWorkerRecords(GrainRecord *mainGrain) {
    for (uint32_t i = 0; i < MAX_WORKERS; ++i) {
        WorkerRecord &r = gWorkerRecords[i];
        r.head = (i == 0) ? mainGrain : nullptr;
        r.tail = r.head;
        // The count is stored less gReadyQueueLength, so 0 stands for a queue of exactly that many
        // grains. With a limit of 100, worker 0 starts at -99 and the others at -100.
        r.length = (i == 0 ? 1 : 0) - gReadyQueueLength;
        r.index = i;
        // MAX_WORKERS is 32, so the shift stays within the word; worker 5 has bit 0x20 and notbit
        // 0xFFFFFFDF.
        r.bit = 1u << i;
        r.notbit = ~r.bit;
        r.zero0 = r.zero1 = 0;
        r.queueLock = QUEUE_LOCK_INITIAL;
        r.dequeTop = 0;
        r.dequeBottom = 0;
        r.dequeSeen = 0;
    }
    // Bit 0 alone, to match the one queue that holds a grain.
    gReadyWorkersMask = 1;
}

// Must run before CreateWorker, which passes the address of a number word to the new thread. Each
// worker has its own lasting word, so the thread may read it at any later time.
void InitWorkerNumbers(void) {
    for (uint32_t i = 0; i < MAX_WORKERS; ++i) {
        gWorkerNumberWord[i] = i;
        gWorkerThreadHandle[i] = reinterpret_cast<void *>(-1);
        gWorkerThreadId[i] = static_cast<uint32_t>(-1);
    }
}

unsigned long __stdcall WorkerThreadEntry(void *argument) {
    const uint32_t i = *static_cast<uint32_t *>(argument);
    for (DWORD k = TLS_INDEX_AR_FIRST; k <= TLS_INDEX_AR_LAST; ++k) TlsSetValue(k, nullptr);
    TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(static_cast<uintptr_t>(i)));
    // Counted from one, so worker 0 stores 64 and worker 3 stores 256.
    TlsSetValue(TLS_INDEX_THREADID_SCALED, reinterpret_cast<void *>(static_cast<uintptr_t>((i + 1) * 64)));
    TlsSetValue(TLS_INDEX_LOCAL_READYQ, &gWorkerRecords[i]);
    gInSystemCode[i] = 0;
    // The worker stops itself here, and the flag is set only after another thread has resumed it.
    if (gDebuggeeMode) {
        SuspendThread(GetCurrentThread());
        gDebuggeeWorkerReleased[i] = 1;
    }
    RTSWorkerThreadStart();
}

// The thread is created suspended, so that its name, affinity and recorded handle are in place
// before it runs any code. The 64 KB is the reserved stack size, not the committed one.
void CreateWorker(uint32_t i) {
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 65536, WorkerThreadEntry, &gWorkerNumberWord[i],
                            CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (h == nullptr) WorkerFailure("CreateThread", "CreateWorker");
    gWorkerThreadId[i] = id;
    char name[32];
    std::snprintf(name, sizeof name, "MIRVALDO TID %02x", static_cast<unsigned>(i));
    SetThreadName(id, name);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!GetThreadContext(h, &context)) WorkerFailure("GetThreadContext", "CreateWorker");
    if (gPinWorkers && gWorkerCount >= 2 && gWorkerCount <= gProcessorCount) {
        // Gives each worker one processor, from the top end: with 8 processors and 4 workers,
        // worker 0 gets bit 4 and worker 3 bit 7. The condition above keeps the shift from going
        // negative.
        DWORD_PTR mask = DWORD_PTR(1) << (gProcessorCount - gWorkerCount + i);
        if (SetThreadAffinityMask(h, mask) == 0) WorkerFailure("SetThreadAffinity", "CreateWorker");
    }
    gWorkerThreadHandle[i] = h;
    if (ResumeThread(h) == static_cast<DWORD>(-1)) WorkerFailure("ResumeThread", "CreateWorker");
}

// A worker ends normally only through the scheduler's exit: exit code 0, alive byte and live
// bit cleared.
static bool WorkerEndedNormally(uint32_t i) {
    DWORD code = STILL_ACTIVE;
    // A thread still running reports STILL_ACTIVE, which is not 0, so it fails this test as well.
    return GetExitCodeThread(gWorkerThreadHandle[i], &code) && code == 0 && !gWorkerAlive[i] &&
           !(gLiveWorkersMask & (1u << i));
}

// Returns -1 when every worker ended normally, else the number of one that did not. It returns at
// the first such worker, while others may still be running.
int32_t RTSC_RunWorkerThreads(void) {
    for (uint32_t i = 0; i < gWorkerCount; ++i) CreateWorker(i);
    // Wait for the workers one at a time, so that a worker killed while the others run on
    // (which keeps them from ever ending) is noticed when it ends.
    HANDLE running[MAX_WORKERS];
    // Maps a position in running to its worker number, since removals below change the order.
    uint32_t number[MAX_WORKERS];
    uint32_t left = gWorkerCount;
    for (uint32_t i = 0; i < left; ++i) {
        running[i] = gWorkerThreadHandle[i];
        number[i] = i;
    }
    while (left > 0) {
        const DWORD r = WaitForMultipleObjects(left, running, FALSE, INFINITE);
        // Also catches WAIT_FAILED, which is the largest DWORD.
        if (r >= WAIT_OBJECT_0 + left) return RTSC_FirstAbnormalWorker();
        const uint32_t k = r - WAIT_OBJECT_0, i = number[k];
        if (!WorkerEndedNormally(i)) return static_cast<int32_t>(i);
        --left;
        // The last entry fills the gap: with four left and k = 1, entry 3 moves to 1 and three
        // remain.
        running[k] = running[left];
        number[k] = number[left];
    }
    return -1;
}

// Gives the lowest such number, or -1. After a failed wait this can be a worker that is still
// running.
int32_t RTSC_FirstAbnormalWorker(void) {
    for (uint32_t i = 0; i < gWorkerCount; ++i)
        if (!WorkerEndedNormally(i)) return static_cast<int32_t>(i);
    return -1;
}

[[noreturn]] void RTSC_SchedulerAssertionFailed(const char *message) {
    RTSC_InternalFailureHeader();
    std::printf("Scheduler assertion: %s\n", message);
    RTSC_Exit(17);
}

void RTSC_BreakBeforeMain(void) {
    if (IsDebuggerPresent()) DebugBreak();
}

// The records, number words and fault handler must be ready before RTSC_RunWorkerThreads creates
// the first thread. The call returns only after all workers have ended normally; otherwise the run
// ends with status 17.
void RTSC_StartWorkers(void) {
    RTSC_EnterDebuggeeMode();
    RTSC_InitConsoleLock();
    gWorkersStarting = static_cast<int32_t>(gWorkerCount);
    CheckTlsIndexes();
    InitEndOfReadyQueueMarker();
    InitMainGrain();
    InitWorkerRecords(&MainGrain);
    InitWorkerNumbers();
    if (!gDebugMode && AddVectoredExceptionHandler(1, RTSWorkerFaultHandler) == nullptr)
        WorkerFailure("AddVectoredExceptionHandler", "RTSC_StartWorkers");

    const uint64_t stamp = RTSReadTimeStamp();
    const auto low = static_cast<uint32_t>(stamp), high = static_cast<uint32_t>(stamp >> 32);
    gStealRandomState ^= low;
    RTSC_SeedRandomFloat((static_cast<uint64_t>(high) << 32) | low);
    gRunStartTime = stamp;

    if (gDebuggeeMode) {
        if (CreateThread(nullptr, 0, DebuggerThread, nullptr, 0, nullptr) == nullptr)
            WorkerFailure("CreateThread", "StartDebuggerThread");
    }

    // Restores normal Ctrl+C handling, which a process can inherit as ignored from its parent.
    SetConsoleCtrlHandler(nullptr, FALSE);
    if (!SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE)) {
        std::printf("\nRTS: *** Internal Failure: ERROR: Could not set Console Control handler\n");
        RTSC_Exit(17);
    }

    if (gPromptBeforeMain) {
        std::printf("Hit <ENTER> key to start user program: ");
        std::fflush(stdout);
        char line[2];
        // The buffer takes one character per call, so the rest of a longer line stays in stdin.
        // End of input also lets the run proceed.
        while (std::fgets(line, sizeof line, stdin) == nullptr) {
            std::printf("fgets: something wrong\n");
            if (std::feof(stdin)) break;
        }
        std::printf("<ENTER> key hit, proceeding ***\n");
    } else if (gPauseBeforeMain) {
        std::printf("Passing control to user program in 1 second...\n");
        Sleep(1000);
    }
    CreateClockTickHandler();

    // Replaces the earlier stamp, so the prompt or the pause does not count as run time.
    gRunStartTime = RTSReadTimeStamp();
    // A worker that ended other than through the scheduler's own exit (a thread killed by a
    // fault) means the program did not finish as the status says.
    const int32_t bad = RTSC_RunWorkerThreads();
    if (bad >= 0) {
        DWORD code = 0;
        GetExitCodeThread(gWorkerThreadHandle[bad], &code);
        RTSC_InternalFailureHeader();
        std::printf("Worker thread %d ended abnormally (exit code %lx)\n", static_cast<int>(bad),
                    static_cast<unsigned long>(code));
        RTSC_Exit(17);
    }

    if (gDebuggeeMode) {
        std::printf("RTS: Calling CleanupDebugSupport\n");
        CleanupDebugSupport();
    }
    // The end time is read only after the clock tick has reported that it finished.
    gClockTickStop = 1;
    while (!gClockTickFinished) Sleep(0);
    gRunEndTime = RTSReadTimeStamp();
}

}  // extern "C"
