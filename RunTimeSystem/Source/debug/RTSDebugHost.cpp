// The debugger host: foreign functions through which a front-end program starts a debuggee run
// under the debug interface and drives it.  A host thread owns the two control pipes of the
// debugger link, receives the debuggee's debug events, forwards most front-end commands to the
// debuggee's debugger thread and handles the rest itself.  Front-end and host thread meet only
// through four events: ready, command, taken and notification.
//
// The debuggee is told the host's process id through MIRVALDO_DEBUGGER_HOST in its own
// environment block only; the control pipes are created as first instance, refuse remote
// clients, and a client that is not the debuggee is disconnected.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSWorkers.h"
#include "RTSConsole.h"
#include "grains/RTSEventNative.h"
#include "debug/RTSDiagnostics.h"
#include "foreign/ForeignFunctions.h"

namespace {

constexpr wchar_t kToDebuggeePipe[] = L"\\\\.\\pipe\\DebuggerToRTSControlPipe";
constexpr wchar_t kFromDebuggeePipe[] = L"\\\\.\\pipe\\RTSToDebuggerControlPipe";
constexpr wchar_t kHostVariable[] = L"MIRVALDO_DEBUGGER_HOST";

constexpr DWORD kBreakpointCode = 0x80000003;
constexpr DWORD kSingleStepCode = 0x80000004;
constexpr DWORD kCtrlCCode = 0x40010005;
constexpr DWORD kCtrlBreakCode = 0x40010008;
constexpr uint32_t kContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
constexpr DWORD kPollMs = 100;
constexpr DWORD kRestartWaitMs = 3000;      // a restart's single step comes within an instant
constexpr DWORD kConnectWaitMs = 30000;     // the debuggee opens the pipes at its start
constexpr uint32_t kFirstResumeTries = 2000;
constexpr size_t kMaxCommandLine = 32767;
constexpr uint32_t kMaxExpectedWorkers = 16;

enum RunState : uint32_t { kInitial = 0, kRunning, kAtBreakpoint, kStepped, kBrokenAll };

enum Notification : uint32_t {
    kNoteStepped = 0, kNoteUserBreakpoint = 1, kNoteRuntimeBreakpoint = 2, kNoteOtherGrain = 3,
    kNoteIdentified = 11, kNoteExited = 12
};

struct DebuggeeThreadNode {
    HANDLE thread;
    uint32_t logicalId;   // worker number once identified, before that the list position
    DWORD threadId;
    uint32_t frozen;      // 1: frozen by the front-end program
    DebuggeeThreadNode *next;
    bool worker;          // a worker of the debuggee (every node until identification)
};

struct DebuggerStatusRecord {
    uint32_t codeStart;
    uint32_t codeEnd;
    uint32_t workerThreadId[32];
    uint32_t clockTickThreadId;
    uint32_t debuggerThreadId;
};
static_assert(sizeof(DebuggerStatusRecord) == 144);

const auto kNoClockTick = reinterpret_cast<DebuggeeThreadNode *>(-1);

struct DebuggeeRecord {
    HANDLE heap;
    DWORD processId;
    DWORD threadId;
    uint32_t expectedWorkers;
    DebuggeeThreadNode *workers;
    DebuggeeThreadNode *clockTick;     // kNoClockTick when none is expected
    DebuggeeThreadNode *debugger;
    HANDLE process;
    HANDLE toDebuggee;                 // the host writes
    HANDLE fromDebuggee;               // the host reads
    uint32_t codeStart;
    uint32_t codeEnd;
    uint32_t state;
    uint32_t steppedGrain;
    // Beside the record's own words: what identification keeps for threads that come later.
    uint32_t listLength;
    bool identifying;
    bool identified;
    DebuggerStatusRecord status;
};

// The front-end's events and the first-breakpoint flag: one debuggee at a time.
void *gReadyEvent;
void *gCommandEvent;
void *gTakenEvent;
void *gNotificationEvent;
volatile uint32_t gFirstBreakpoint;
volatile LONG gHostBusy;

DebuggeeRecord *gDebuggee;
CRITICAL_SECTION gPipeLock;     // one exchange on the control pipes at a time
CRITICAL_SECTION gListLock;     // the thread nodes: host thread and identification thread
HANDLE gPipesConnected;         // set once the connect thread is done with both pipes
volatile bool gPipesUsable;
INIT_ONCE gHostInit = INIT_ONCE_STATIC_INIT;

BOOL __stdcall InitHost(INIT_ONCE *, void *, void **) {
    InitializeCriticalSection(&gPipeLock);
    InitializeCriticalSection(&gListLock);
    gPipesConnected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return TRUE;
}

// ---- Console output of the host's threads (no workers) and of the handlers (workers).

void HostPrint(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const bool worker = static_cast<uint32_t>(RTSC_CurrentWorkerNumber()) < MAX_WORKERS;
    if (worker) RTSC_MIRVALDOThread_ConsoleLockStream(); else RTSC_ConsoleLockStream();
    RTSC_Print(text);
    std::fflush(stdout);
    if (worker) RTSC_MIRVALDOThread_ConsoleUnlockStream(); else RTSC_ConsoleUnlockStream();
}

// A failure of the debugger link leaves nothing to drive: the run ends as an internal
// failure does, so that whoever started the debugger sees that it failed.
constexpr int32_t kDebuggerLinkFailed = 17;

[[noreturn]] void HostFailure(const char *text) {
    HostPrint("%s", text);
    RTSC_Exit(kDebuggerLinkFailed);
}

void MarkHostThread(const char *name) {
    TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(THREADID_FOREIGN_HELPER));
    SetThreadName(static_cast<uint32_t>(-1), name);
}

// ---- Events: every signal is owed before it is made, so that the front-end's run cannot end
// while one is under way.

void Signal(void *event, const uint32_t *payload, uint32_t count) {
    __atomic_add_fetch(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST);
    RTSEventSignalNative(event, payload, count);
}

void SignalWord(void *event, uint32_t value) {
    const uint32_t word = FFSignalWord(event, value);
    Signal(event, &word, 1);
}

void Notify(uint32_t kind, uint32_t a = 0, uint32_t b = 0) {
    const uint32_t payload[3] = {kind, a, b};
    Signal(gNotificationEvent, payload, 3);
}

struct DebuggerCommand {
    uint32_t code, a, b;
};

// One command handshake; a command record that cannot be read is an unknown command.
DebuggerCommand TakeCommand() {
    SignalWord(gReadyEvent, 0);
    const uint32_t address = RTSEventPollNative(gCommandEvent);
    DebuggerCommand c{0xFFFFFFFFu, 0, 0};
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void *>(address), &c, sizeof c, &got) ||
        got != sizeof c)
        c = {0xFFFFFFFFu, 0, 0};
    RTSEventResetNative(gCommandEvent);
    SignalWord(gTakenEvent, 0);
    return c;
}

bool ThreadContextOf(HANDLE thread, CONTEXT *c) {
    std::memset(c, 0, sizeof *c);
    c->ContextFlags = kContextFlags;
    return GetThreadContext(thread, c) != 0;
}

// ---- Control pipes.
//
// A debug event holds the whole debuggee, its debugger thread too, until it is continued.  So
// while the host thread waits for the pipes or for an answer it keeps taking the events aside:
// a breakpoint is undone (the thread is put back on its breakpoint byte and hits it again once
// it runs), the process's end is kept for the next poll, anything else is handled at once.

bool HandleEvent(const DEBUG_EVENT &e);
bool gExitTakenAside;
DEBUG_EVENT gExitEvent;
DWORD gHostThreadId;

void TakeAside(const DEBUG_EVENT &e) {
    DebuggeeRecord &d = *gDebuggee;
    if (e.dwProcessId == d.processId && e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
        e.u.Exception.ExceptionRecord.ExceptionCode == kBreakpointCode && !gFirstBreakpoint) {
        HANDLE t = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, e.dwThreadId);
        CONTEXT c;
        if (t != nullptr && ThreadContextOf(t, &c)) {
            c.Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(e.u.Exception.ExceptionRecord.ExceptionAddress));
            SetThreadContext(t, &c);
        }
        if (t != nullptr) CloseHandle(t);
        ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
        return;
    }
    if (e.dwProcessId == d.processId && e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
        gExitTakenAside = true;
        gExitEvent = e;
        ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
        return;
    }
    HandleEvent(e);
}

// One look at the debug interface, on the host thread only (it alone receives the events).
void TakeEventsAside() {
    DEBUG_EVENT e;
    if (GetCurrentThreadId() != gHostThreadId || gExitTakenAside || !WaitForDebugEvent(&e, 1)) {
        Sleep(1);
        return;
    }
    TakeAside(e);
}

void HoldPipes() {
    while (!TryEnterCriticalSection(&gPipeLock)) TakeEventsAside();
}

bool WriteWord(uint32_t word) {
    DWORD put = 0;
    if (WriteFile(gDebuggee->toDebuggee, &word, 4, &put, nullptr) && put == 4) return true;
    HostPrint("Debugger Error: Failed to write to control pipe. Error code %u", static_cast<unsigned>(GetLastError()));
    return false;
}

void Forward(std::initializer_list<uint32_t> words) {
    HoldPipes();
    for (uint32_t w : words) WriteWord(w);
    LeaveCriticalSection(&gPipeLock);
}

uint32_t ReadAnswer() {
    uint32_t value = 0;
    DWORD got = 0, available = 0;
    while (PeekNamedPipe(gDebuggee->fromDebuggee, nullptr, 0, nullptr, &available, nullptr) && available < 4)
        TakeEventsAside();
    if (!ReadFile(gDebuggee->fromDebuggee, &value, 4, &got, nullptr) || got != 4) {
        HostPrint("Failed to read from control pipe. Error code = %u\n", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    return value;
}

// Words out, one u32 answer back, with no other exchange in between.
uint32_t Ask(std::initializer_list<uint32_t> words) {
    HoldPipes();
    for (uint32_t w : words) WriteWord(w);
    const uint32_t answer = ReadAnswer();
    LeaveCriticalSection(&gPipeLock);
    return answer;
}

void Error(uint32_t n) { Forward({101, n}); }
void Ping() { Forward({102}); }

// ---- Thread nodes.

DebuggeeThreadNode *WorkerNode(uint32_t logicalId) {
    for (DebuggeeThreadNode *n = gDebuggee->workers; n != nullptr; n = n->next)
        if (n->worker && n->logicalId == logicalId) return n;
    return nullptr;
}

DebuggeeThreadNode *NodeOfThread(DWORD id) {
    for (DebuggeeThreadNode *n = gDebuggee->workers; n != nullptr; n = n->next)
        if (n->threadId == id) return n;
    return nullptr;
}

bool Running() { return gDebuggee->state == kRunning; }

bool ThreadContext(HANDLE thread, CONTEXT *c) { return ThreadContextOf(thread, c); }

void ContextOrFail(HANDLE thread, CONTEXT *c, const char *activity) {
    if (ThreadContext(thread, c)) return;
    RTSC_WindowsApiFailure("GetThreadContext", activity);
    RTSC_Exit(17);
}

bool InForeignRegion(uint32_t pc) {
    const bool loaded = pc >= gDebuggee->codeStart && pc <= gDebuggee->codeEnd;
    return !loaded && !RTSC_IsRTSCCodePC(pc) && !RTSC_IsRegisterLevelPC(pc);
}

void SuspendUnfrozenWorkers() {
    for (DebuggeeThreadNode *n = gDebuggee->workers; n != nullptr; n = n->next)
        if (n->worker && !n->frozen) SuspendThread(n->thread);
}

// The workers suspend themselves once they have started: the first resume may come before a
// worker got so far, and is tried again while the thread was not suspended yet.
void ResumeUnfrozenWorkers(bool first) {
    for (DebuggeeThreadNode *n = gDebuggee->workers; n != nullptr; n = n->next) {
        if (!n->worker || n->frozen) continue;
        for (uint32_t tries = 0; ResumeThread(n->thread) == 0 && first && tries < kFirstResumeTries; tries++)
            Sleep(1);
    }
}

// ---- Identification of the debuggee's threads.

// The status record's name for a thread id: its worker number, or -1.
void Classify(DebuggeeThreadNode *n, DebuggeeThreadNode ***unlinkFrom) {
    DebuggeeRecord &d = *gDebuggee;
    const uint32_t id = n->threadId;
    if (d.clockTick != kNoClockTick && d.clockTick == nullptr && id == d.status.clockTickThreadId) {
        **unlinkFrom = n->next;
        n->next = nullptr;
        n->worker = false;
        d.clockTick = n;
        d.listLength--;
        return;
    }
    if (d.debugger == nullptr && id == d.status.debuggerThreadId) {
        **unlinkFrom = n->next;
        n->next = nullptr;
        n->worker = false;
        d.debugger = n;
        d.listLength--;
        return;
    }
    // A worker of the record, also beyond the expected count; any other thread (a helper of
    // a blocking call) keeps its position and is no worker.
    n->worker = false;
    for (uint32_t i = 0; i < MAX_WORKERS; i++) {
        if (id == 0 || d.status.workerThreadId[i] != id) continue;
        n->logicalId = i;
        n->worker = true;
        break;
    }
    *unlinkFrom = &n->next;
}

unsigned long __stdcall IdentifyDebuggeeThreads(void *) {
    MarkHostThread("MIRVALDO Debugger Identify");
    // The debuggee opens the pipes only once its debugger thread runs: nothing is written
    // before both are connected.
    if (WaitForSingleObject(gPipesConnected, kConnectWaitMs) != WAIT_OBJECT_0 || !gPipesUsable) {
        HostPrint("DEBUGGER ERROR: Failed to write to control pipe. Error code %u", static_cast<unsigned>(ERROR_PIPE_NOT_CONNECTED));
        return 0;
    }
    DebuggeeRecord &d = *gDebuggee;
    DebuggerStatusRecord status{};
    EnterCriticalSection(&gPipeLock);
    uint32_t word = 100;
    DWORD put = 0, got = 0;
    if (!WriteFile(d.toDebuggee, &word, 4, &put, nullptr) || put != 4)
        HostPrint("DEBUGGER ERROR: Failed to write to control pipe. Error code %u", static_cast<unsigned>(GetLastError()));
    const bool read = ReadFile(d.fromDebuggee, &status, sizeof status, &got, nullptr) && got == sizeof status;
    LeaveCriticalSection(&gPipeLock);
    if (!read) {
        HostPrint("Failed to read from control pipe\n");
        return 0;
    }
    EnterCriticalSection(&gListLock);
    d.status = status;
    d.codeStart = status.codeStart;
    d.codeEnd = status.codeEnd;
    DebuggeeThreadNode **link = &d.workers;
    while (*link != nullptr) Classify(*link, &link);
    d.identified = true;
    LeaveCriticalSection(&gListLock);
    Notify(kNoteIdentified);
    return 0;
}

// ---- Debug events.

void AppendThread(HANDLE thread, DWORD id) {
    DebuggeeRecord &d = *gDebuggee;
    auto *n = static_cast<DebuggeeThreadNode *>(HeapAlloc(d.heap, HEAP_ZERO_MEMORY, sizeof(DebuggeeThreadNode)));
    if (n == nullptr) HostFailure("Debugger error: no memory for a debuggee thread\n");
    EnterCriticalSection(&gListLock);
    *n = {thread, d.listLength, id, 0, nullptr, true};
    DebuggeeThreadNode **link = &d.workers;
    while (*link != nullptr) link = &(*link)->next;
    *link = n;
    d.listLength++;
    // A thread that comes after identification is named by the status record at once.
    if (d.identified) {
        DebuggeeThreadNode **at = link;
        Classify(n, &at);
    }
    const uint32_t expected = d.expectedWorkers + 1 + (d.clockTick == kNoClockTick ? 0 : 1);
    const bool start = !d.identifying && d.listLength >= expected;
    if (start) d.identifying = true;
    LeaveCriticalSection(&gListLock);
    if (start) {
        HANDLE t = CreateThread(nullptr, 0, IdentifyDebuggeeThreads, nullptr, 0, nullptr);
        if (t == nullptr) HostFailure("DEBUGGER ERROR: Failed to initialize debuggee thread information.\n");
        CloseHandle(t);
    }
}

void RemoveThread(DWORD id) {
    DebuggeeRecord &d = *gDebuggee;
    EnterCriticalSection(&gListLock);
    DebuggeeThreadNode *found = nullptr;
    if (d.clockTick != nullptr && d.clockTick != kNoClockTick && d.clockTick->threadId == id) {
        found = d.clockTick;
        d.clockTick = nullptr;
    } else if (d.debugger != nullptr && d.debugger->threadId == id) {
        found = d.debugger;
        d.debugger = nullptr;
    } else {
        for (DebuggeeThreadNode **link = &d.workers; *link != nullptr; link = &(*link)->next)
            if ((*link)->threadId == id) {
                found = *link;
                *link = found->next;
                d.listLength--;
                break;
            }
    }
    LeaveCriticalSection(&gListLock);
    if (found != nullptr) {
        HeapFree(d.heap, 0, found);
        return;
    }
    // The initial thread never gets a node.
    if (id == d.threadId) return;
    HostFailure("Debugger Error: Attempt to remove non-existent thread\n");
}

void Continue(const DEBUG_EVENT &e, DWORD status = DBG_CONTINUE) {
    ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
}

void HandleBreakpoint2(const DEBUG_EVENT &e) {
    DebuggeeRecord &d = *gDebuggee;
    DebuggeeThreadNode *hit = NodeOfThread(e.dwThreadId);
    if (hit == nullptr || !hit->worker) {
        // Breakpoints lie in the loaded code, which only workers run: another thread's goes on.
        HostPrint("Breakpoint in runtime system at %x\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(e.u.Exception.ExceptionRecord.ExceptionAddress)));
        Continue(e);
        return;
    }
    SuspendUnfrozenWorkers();
    const uint32_t w = hit->logicalId;
    CONTEXT c;
    ContextOrFail(hit->thread, &c, "HandleBreakpoint2");
    Continue(e);
    const uint32_t eip = c.Eip;
    const uint32_t answer = Ask({103, eip});
    switch (answer) {
    case 1:
        if (Ask({109, w}) == 0) HostPrint("\nDEBUGGER ERROR: Error code = %u\n", static_cast<unsigned>(GetLastError()));
        Notify(kNoteUserBreakpoint, eip - 1, w);
        d.state = kAtBreakpoint;
        break;
    case 2:
        HostPrint("Breakpoint in runtime system at %x\n", eip);
        Notify(kNoteRuntimeBreakpoint, eip, w);
        // The workers are held: the front-end resumes them with command 9.
        d.state = kAtBreakpoint;
        break;
    case 0:
        if (Ask({109, w}) == 0) HostPrint("\nDEBUGGER ERROR: Error code = %u\n", static_cast<unsigned>(GetLastError()));
        if (c.Ebx == d.steppedGrain) {
            Forward({108});
            Notify(kNoteStepped, eip, w);
        } else {
            Notify(kNoteOtherGrain, eip, w);
        }
        d.state = kStepped;
        break;
    default:
        HostPrint("Unexpected breakpoint\n");
        d.state = kAtBreakpoint;
        break;
    }
    // A held worker inside foreign code is let run out of it by the debuggee's freeze.
    for (DebuggeeThreadNode *n = d.workers; n != nullptr; n = n->next) {
        if (!n->worker) continue;
        CONTEXT again;
        ContextOrFail(n->thread, &again, "HandleExceptionBreakpoint");
        if (n->frozen) continue;
        ContextOrFail(n->thread, &again, "IsForeignRegion");
        if (InForeignRegion(again.Eip)) {
            ResumeThread(n->thread);
            Ask({1, n->logicalId});
        }
    }
}

void CloseEventFiles(const DEBUG_EVENT &e) {
    if (e.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && e.u.CreateProcessInfo.hFile)
        CloseHandle(e.u.CreateProcessInfo.hFile);
    if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && e.u.LoadDll.hFile) CloseHandle(e.u.LoadDll.hFile);
}

// One debug event, continued; returns true when the debuggee has exited.
bool HandleEvent(const DEBUG_EVENT &e) {
    DebuggeeRecord &d = *gDebuggee;
    CloseEventFiles(e);
    if (e.dwProcessId != d.processId) {
        // Only the debuggee is debugged; anything else goes on untouched.
        Continue(e, e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? DBG_EXCEPTION_NOT_HANDLED : DBG_CONTINUE);
        return false;
    }
    switch (e.dwDebugEventCode) {
    case EXCEPTION_DEBUG_EVENT: {
        const DWORD code = e.u.Exception.ExceptionRecord.ExceptionCode;
        if (code == kBreakpointCode) {
            if (gFirstBreakpoint) {
                gFirstBreakpoint = 0;
                Continue(e);
            } else {
                HandleBreakpoint2(e);
            }
        } else if (code == kCtrlCCode || code == kCtrlBreakCode) {
            Continue(e);
        } else if (code == kSingleStepCode) {
            HostPrint("Got unexpected SS\n");
            Continue(e);
        } else {
            Continue(e, DBG_EXCEPTION_NOT_HANDLED);
        }
        return false;
    }
    case CREATE_THREAD_DEBUG_EVENT:
        AppendThread(e.u.CreateThread.hThread, e.dwThreadId);
        Continue(e);
        return false;
    case EXIT_THREAD_DEBUG_EVENT:
        RemoveThread(e.dwThreadId);
        Continue(e);
        return false;
    case CREATE_PROCESS_DEBUG_EVENT:
    case LOAD_DLL_DEBUG_EVENT:
    case UNLOAD_DLL_DEBUG_EVENT:
        Continue(e);
        return false;
    case EXIT_PROCESS_DEBUG_EVENT:
        HostPrint("The application being debugged has exited.\n");
        // The exit status rides in the notification's first word.
        Notify(kNoteExited, e.u.ExitProcess.dwExitCode);
        Continue(e);
        return true;
    default:
        HostPrint("Unhandled event %x", static_cast<unsigned>(e.dwDebugEventCode));
        Continue(e);
        return false;
    }
}

bool PollDebugEvent() {
    if (gExitTakenAside) {
        HostPrint("The application being debugged has exited.\n");
        Notify(kNoteExited, gExitEvent.u.ExitProcess.dwExitCode);
        return true;
    }
    DEBUG_EVENT e;
    if (!WaitForDebugEvent(&e, kPollMs)) return false;
    return HandleEvent(e);
}

// ---- Front-end commands handled by the host.

void SingleStep(uint32_t a) {
    DebuggeeRecord &d = *gDebuggee;
    if (Running()) return Error(9);
    DebuggeeThreadNode *n = WorkerNode(a);
    if (n == nullptr) return Error(3);
    if (n->frozen) return Error(10);
    CONTEXT c;
    if (!ThreadContext(n->thread, &c)) return Error(4);
    d.steppedGrain = c.Ebx;
    if (Ask({8, a}) == 0) return;
    ResumeUnfrozenWorkers(false);
    d.state = kRunning;
}

bool BreakAll() {
    DebuggeeRecord &d = *gDebuggee;
    if (!Running()) {
        Error(20);
        return false;
    }
    bool all = true;
    for (DebuggeeThreadNode *n = d.workers; n != nullptr; n = n->next)
        if (n->worker && !n->frozen && Ask({1, n->logicalId}) != 1) all = false;
    if (!all) return false;
    d.state = kBrokenAll;
    Ping();
    return false;
}

// Restart from a breakpoint: the debuggee puts the byte back and single-steps the worker; its
// single step is taken here.  Returns true when the debuggee exited meanwhile.
bool Restart(uint32_t a) {
    Forward({17, a});
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD spent = GetTickCount() - start;
        DEBUG_EVENT e;
        // A restart the debuggee refused (its text went to the front-end) brings no step.
        if (gExitTakenAside || spent >= kRestartWaitMs || !WaitForDebugEvent(&e, kRestartWaitMs - spent))
            return false;
        if (e.dwProcessId != gDebuggee->processId || e.dwDebugEventCode != EXCEPTION_DEBUG_EVENT) {
            if (HandleEvent(e)) return true;
            continue;
        }
        const DWORD code = e.u.Exception.ExceptionRecord.ExceptionCode;
        if (code != kSingleStepCode) {
            HostPrint("Got unhandled exception event: %x\n", static_cast<unsigned>(code));
            // Another worker's breakpoint is hit again once the front-end lets it run.
            if (code == kBreakpointCode) TakeAside(e); else Continue(e, DBG_EXCEPTION_NOT_HANDLED);
            continue;
        }
        DebuggeeThreadNode *n = NodeOfThread(e.dwThreadId);
        if (n == nullptr) {
            HostPrint("\nDEBUGGER ERROR:Invalid thread id\n");
            Continue(e);
            return false;
        }
        SuspendThread(n->thread);
        Continue(e);
        Ping();
        return false;
    }
}

// Returns true when the debuggee has exited.
bool Dispatch(const DebuggerCommand &c) {
    DebuggeeRecord &d = *gDebuggee;
    DebuggeeThreadNode *n;
    switch (c.code) {
    case 0:
        return PollDebugEvent();
    case 1:
        if (Running()) Error(1);
        else if ((n = WorkerNode(c.a)) == nullptr) Error(3);
        else {
            n->frozen = 1;
            Ping();
        }
        return false;
    case 2:
        if (Running()) Error(14);
        else if ((n = WorkerNode(c.a)) == nullptr) Error(3);
        else {
            n->frozen = 0;
            Ping();
        }
        return false;
    case 4:
        if (Running()) Error(15); else Forward({4, c.a});
        return false;
    case 5: case 7: case 13: case 19:
        Forward({c.code});
        return false;
    case 6:
        if (Running()) Error(16); else Forward({6, c.a});
        return false;
    case 8:
        SingleStep(c.a);
        return false;
    case 9:
        if (!Running()) {
            ResumeUnfrozenWorkers(d.state == kInitial);
            d.state = kRunning;
        }
        return false;
    case 10:
        return BreakAll();
    case 11:
        if ((n = WorkerNode(c.a)) == nullptr) Error(3);
        else Error(n->frozen ? 7 : 8);
        return false;
    case 12: case 14: case 18: case 105: case 110:
        Forward({c.code, c.a});
        return false;
    case 15:
        if (Running()) Error(19); else Forward({15, c.a});
        return false;
    case 16:
        Forward({16, c.a, c.b});
        return false;
    case 17:
        return Restart(c.a);
    default:
        Error(5);
        return false;
    }
}

// ---- Pipes, process and clean-up.

HANDLE MakeControlPipe(const wchar_t *name, DWORD direction) {
    return CreateNamedPipeW(name, direction | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            1, 1024, 1024, 100, nullptr);
}

// Connects one control pipe to the debuggee; any other client is sent away.
bool ConnectToDebuggee(HANDLE pipe, bool first) {
    for (;;) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            const DWORD error = GetLastError();
            if (first) {
                wchar_t text[256] = L"";
                FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                               256, nullptr);
                HostPrint("%ls", text);
            }
            HostPrint("Debugger Error: Failed to connect to control pipe. Error code: %x\nPipe closed.\n",
                      static_cast<unsigned>(error));
            CloseHandle(pipe);
            return false;
        }
        ULONG client = 0;
        if (GetNamedPipeClientProcessId(pipe, &client) && client == gDebuggee->processId) return true;
        HostPrint("Debugger Error: control pipe client %u is not the debuggee\n", static_cast<unsigned>(client));
        DisconnectNamedPipe(pipe);
    }
}

unsigned long __stdcall ConnectControlPipesThread(void *) {
    MarkHostThread("MIRVALDO Debugger Connect");
    const bool out = ConnectToDebuggee(gDebuggee->toDebuggee, true);
    const bool in = out && ConnectToDebuggee(gDebuggee->fromDebuggee, false);
    gPipesUsable = out && in;
    SetEvent(gPipesConnected);
    return 0;
}

void CloseDebuggeePipes() {
    DebuggeeRecord &d = *gDebuggee;
    unsigned long error = 0;
    if (!RTSC_BoundedFlush(d.toDebuggee, &error))
        HostPrint("Failed to flush control pipe to debuggee.Error code=%u", static_cast<unsigned>(error));
    for (HANDLE h : {d.toDebuggee, d.fromDebuggee})
        if (!DisconnectNamedPipe(h))
            HostPrint("Failed to disconnect control pipe.Error code=%u\n", static_cast<unsigned>(GetLastError()));
    for (HANDLE h : {d.toDebuggee, d.fromDebuggee})
        if (!CloseHandle(h))
            HostPrint("Failed to close control pipe handle.Error code=%u", static_cast<unsigned>(GetLastError()));
    CloseHandle(d.process);
    HANDLE heap = d.heap;
    gDebuggee = nullptr;
    if (!HeapDestroy(heap)) HostPrint("Failed to destroy heap. Error code=%u", static_cast<unsigned>(GetLastError()));
    HostPrint("Finished cleanup \n");
}

// This process's environment with the host's process id added for the debuggee alone.
std::vector<wchar_t> DebuggeeEnvironment() {
    std::vector<wchar_t> block;
    wchar_t *env = GetEnvironmentStringsW();
    const size_t nameUnits = std::wcslen(kHostVariable);
    for (const wchar_t *p = env; p != nullptr && *p != 0; p += std::wcslen(p) + 1) {
        if (_wcsnicmp(p, kHostVariable, nameUnits) == 0 && p[nameUnits] == L'=') continue;
        block.insert(block.end(), p, p + std::wcslen(p) + 1);
    }
    if (env != nullptr) FreeEnvironmentStringsW(env);
    wchar_t entry[64];
    std::swprintf(entry, 64, L"%ls=%u", kHostVariable, static_cast<unsigned>(GetCurrentProcessId()));
    block.insert(block.end(), entry, entry + std::wcslen(entry) + 1);
    block.push_back(0);
    return block;
}

unsigned long __stdcall DebuggeeHostThread(void *argument) {
    MarkHostThread("MIRVALDO Debugger Host");
    gHostThreadId = GetCurrentThreadId();
    gExitTakenAside = false;
    auto *commandLine = static_cast<wchar_t *>(argument);
    HANDLE heap = HeapCreate(0, 104, 0);
    auto *record = heap ? static_cast<DebuggeeRecord *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(DebuggeeRecord)))
                        : nullptr;
    if (record == nullptr) HostFailure("Debugger error: Failed to create the debuggee's heap\n");
    gDebuggee = record;
    DebuggeeRecord &d = *record;
    d.heap = heap;
    d.fromDebuggee = MakeControlPipe(kFromDebuggeePipe, PIPE_ACCESS_INBOUND);
    d.toDebuggee = d.fromDebuggee == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE
                                                           : MakeControlPipe(kToDebuggeePipe, PIPE_ACCESS_OUTBOUND);
    if (d.toDebuggee == INVALID_HANDLE_VALUE) {
        HostPrint("Debugger error: Failed to create control pipe. Error code: %u\n", static_cast<unsigned>(GetLastError()));
        RTSC_Exit(kDebuggerLinkFailed);
    }

    // Title: the command line from its last blank or tab.
    const wchar_t *title = commandLine;
    for (const wchar_t *p = commandLine; *p != 0; p++)
        if ((*p == L' ' || *p == L'\t') && p[1] != 0) title = p + 1;
    std::vector<wchar_t> titleText(title, title + std::wcslen(title) + 1);
    int32_t clockTick = 1;
    RTSC_ScanDebuggeeOptions(commandLine, gWorkerCount, &d.expectedWorkers, &clockTick);
    if (!clockTick) d.clockTick = kNoClockTick;

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpTitle = titleText.data();
    si.dwXCountChars = 80;
    si.dwYCountChars = 200;
    si.dwFillAttribute = 0x17;
    si.wShowWindow = SW_SHOWNORMAL;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USECOUNTCHARS | STARTF_USEFILLATTRIBUTE | STARTF_FORCEONFEEDBACK;
    std::vector<wchar_t> line(std::wcslen(commandLine) + 3);
    RTSC_QuoteProgramName(commandLine, line.data(), line.size());
    std::vector<wchar_t> environment = DebuggeeEnvironment();
    PROCESS_INFORMATION pi{};
    // Only the debuggee itself is debugged: its console host and the programs it starts are not.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS | CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &si, &pi)) {
        HostPrint("Debugger error: Failed to start the debuggee %ls. Error code: %u\n", commandLine,
                  static_cast<unsigned>(GetLastError()));
        RTSC_Exit(kDebuggerLinkFailed);
    }
    CloseHandle(pi.hThread);
    d.processId = pi.dwProcessId;
    d.threadId = pi.dwThreadId;
    d.process = pi.hProcess;

    HANDLE connect = CreateThread(nullptr, 0, ConnectControlPipesThread, nullptr, 0, nullptr);
    if (connect == nullptr) HostFailure("DEBUGGER Error: Failed to create thread for pipe connection\n");
    CloseHandle(connect);

    while (!Dispatch(TakeCommand())) {
    }
    CloseDebuggeePipes();
    HeapFree(GetProcessHeap(), 0, commandLine);
    ResetEvent(gPipesConnected);
    gPipesUsable = false;
    __atomic_store_n(&gHostBusy, 0, __ATOMIC_RELEASE);
    return 5;
}

bool EventsSet() {
    return gReadyEvent != nullptr && gCommandEvent != nullptr && gTakenEvent != nullptr &&
           gNotificationEvent != nullptr;
}

}  // namespace

extern "C" {

void RTSC_ScanDebuggeeOptions(const wchar_t *c, uint32_t ownWorkers, uint32_t *expectedWorkers,
                              int32_t *clockTickExpected) {
    *expectedWorkers = ownWorkers;
    *clockTickExpected = 1;
    for (size_t i = 1; c[0] != 0 && c[i] != 0; i++) {
        if (c[i] != L'-' || (c[i - 1] != L' ' && c[i - 1] != L'\t')) continue;
        const wchar_t letter = c[i + 1];
        uint32_t value = 0;
        if (letter == L't' || letter == L'T') {
            // Only whether there is a clock tick matters here; the scan ends at the option.
            // Mode letter Z after the number starts none either.
            if (std::swscanf(c + i + 2, L"%u", &value) == 1 && value == 0) *clockTickExpected = 0;
            size_t m = i + 2;
            while (c[m] >= L'0' && c[m] <= L'9') m++;
            if (c[m] == L'Z' || c[m] == L'z') *clockTickExpected = 0;
            return;
        }
        if (letter == L'p' || letter == L'P') {
            const bool read = std::swscanf(c + i + 2, L"%u", &value) == 1;
            *expectedWorkers = read && value >= 1 && value <= kMaxExpectedWorkers ? value : ownWorkers;
        }
    }
}

size_t RTSC_QuoteProgramName(const wchar_t *c, wchar_t *out, size_t capacity) {
    while (*c == L' ' || *c == L'\t') c++;
    const size_t units = std::wcslen(c);
    if (*c == L'"') {
        if (units + 1 > capacity) return 0;
        std::wmemcpy(out, c, units + 1);
        return units;
    }
    const wchar_t *end = c;
    while (*end != 0 && *end != L' ' && *end != L'\t') end++;
    if (units + 3 > capacity) return 0;
    size_t n = 0;
    out[n++] = L'"';
    for (const wchar_t *p = c; p < end; p++) out[n++] = *p;
    out[n++] = L'"';
    for (const wchar_t *p = end; *p != 0; p++) out[n++] = *p;
    out[n] = 0;
    return n;
}

void StartDebuggee(const wchar_t *commandLine) {
    InitOnceExecuteOnce(&gHostInit, InitHost, nullptr, nullptr);
    if (!EventsSet()) HostFailure("DEBUGGER Error: StartDebuggee before SetDataPipeEvents.\n");
    const size_t units = commandLine == nullptr ? 0 : wcsnlen(commandLine, kMaxCommandLine + 1);
    if (units == 0 || units > kMaxCommandLine)
        HostFailure("DEBUGGER Error: StartDebuggee needs the debuggee's command line.\n");
    if (__atomic_exchange_n(&gHostBusy, 1, __ATOMIC_ACQ_REL) != 0)
        HostFailure("DEBUGGER Error: A debuggee is already being debugged.\n");
    // The host thread reads the line later, and the program's buffer may change meanwhile.
    auto *copy = static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, (units + 1) * sizeof(wchar_t)));
    if (copy == nullptr) HostFailure("DEBUGGER Error: Failed to create thread to Start Debuggee.\n");
    std::wmemcpy(copy, commandLine, units);
    copy[units] = 0;
    gFirstBreakpoint = 1;
    HANDLE t = CreateThread(nullptr, 0, DebuggeeHostThread, copy, 0, nullptr);
    if (t == nullptr) HostFailure("DEBUGGER Error: Failed to create thread to Start Debuggee.\n");
    CloseHandle(t);
}

void SetDataPipeEvents(void *ready, void *command, void *taken, void *notification) {
    if (ready == nullptr || command == nullptr || taken == nullptr || notification == nullptr)
        HostFailure("DEBUGGER Error: SetDataPipeEvents needs four event records.\n");
    gReadyEvent = ready;
    gCommandEvent = command;
    gTakenEvent = taken;
    gNotificationEvent = notification;
}

void TestGetNextUserCommand(void) {
    if (!EventsSet()) HostFailure("DEBUGGER Error: TestGetNextUserCommand before SetDataPipeEvents.\n");
    HostPrint("TestGetNextUserCommand : waiting for user command ...\n");
    const DebuggerCommand c = TakeCommand();
    HostPrint("TestGetNextUserCommand : com=%u iarg=%u\n", c.code, c.a);
}

void RTSVersion(uint32_t *version) {
    if (version != nullptr) *version = 1;
}

}  // extern "C"
