// Plays the debugger host against a debuggee run: creates the three pipes of the debugger link,
// starts run.exe on a program in debuggee mode under the debug interface of this process, drives
// it with commands and checks every reply.  Any failed check prints FAIL and ends with status 1.
//
//   dbgdriver.exe RUN PROGRAM session|breakall|operands|squatter|badhost
//   dbgdriver.exe squat        (internal: holds the pipe names as another process)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// In and out are meant from the debuggee's side: this process writes commands to kIn and reads
// answers from kOut and kData.
const wchar_t *kIn = L"\\\\.\\pipe\\DebuggerToRTSControlPipe";
const wchar_t *kOut = L"\\\\.\\pipe\\RTSToDebuggerControlPipe";
const wchar_t *kData = L"\\\\.\\pipe\\RTSToDebuggerData";

HANDLE gIn, gOut, gData;
// Null until Launcher has started the process, which is how Fail knows whether there is anything
// to terminate.
HANDLE gChild;
DWORD gChildId;
// Empty until Start names the file; Fail reads the output back only when a name is present.
wchar_t gOutputFile[MAX_PATH];

std::string Output();

// Can be called from any thread, since ExitProcess ends them all. The child is terminated first,
// and the pause gives it time to go away before its output file is read.
[[noreturn]] void Fail(const char *what, unsigned a = 0, unsigned b = 0) {
    std::printf("FAIL: %s (%u, %u)\n", what, a, b);
    std::fflush(stdout);
    if (gChild) TerminateProcess(gChild, 99);
    if (gOutputFile[0]) {
        Sleep(200);
        std::printf("debuggee output:\n%s\n", Output().c_str());
    }
    ExitProcess(1);
}

void Check(bool ok, const char *what, unsigned a = 0, unsigned b = 0) {
    if (!ok) Fail(what, a, b);
}

// Pipe reads and ConnectNamedPipe block without a limit, so a debuggee that stops answering would
// hang the driver; this bounds the whole run to 60 seconds.
DWORD __stdcall Watchdog(void *) {
    Sleep(60000);
    Fail("session timed out");
}

// FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when the name already exists in any process.
// Squatter relies on that failure.
HANDLE MakePipe(const wchar_t *name, DWORD direction) {
    return CreateNamedPipeW(name, direction | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                            65536, 65536, 0, nullptr);
}

// The first word is the command code and the rest are its operands, each sent as four raw bytes.
// The pipe is in byte mode, so only the agreed operand count marks where a command ends.
void Send(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        DWORD put = 0;
        Check(WriteFile(gIn, &w, 4, &put, nullptr) && put == 4, "write command", w);
    }
}

// A byte-mode read may return fewer bytes than asked for, so it loops until the full count has
// arrived. A failed or empty read ends the run.
void ReadExact(HANDLE h, void *to, DWORD bytes) {
    auto *p = static_cast<uint8_t *>(to);
    while (bytes > 0) {
        DWORD got = 0;
        Check(ReadFile(h, p, bytes, &got, nullptr) && got > 0, "read reply", bytes, GetLastError());
        p += got;
        bytes -= got;
    }
}

// One reply word from the control pipe. Which pipe carries an answer depends on the command, and
// reading the wrong one blocks until the watchdog fires.
uint32_t Control() {
    uint32_t v;
    ReadExact(gOut, &v, 4);
    return v;
}

uint32_t DataWord() {
    uint32_t v;
    ReadExact(gData, &v, 4);
    return v;
}

// A text is sent as its length in bytes followed by UTF-16 units, so a length of 24 gives 12
// characters. Length 0 is the empty text, which the checks take as success. The size check stops a
// reply stream that is out of step before its garbage is used as a length.
std::wstring Message() {
    uint32_t bytes = DataWord();
    Check(bytes % 2 == 0 && bytes < 100000, "message size", bytes);
    std::wstring text(bytes / 2, L'\0');
    if (bytes) ReadExact(gData, text.data(), bytes);
    return text;
}

void ExpectMessage(const wchar_t *want, const char *what) {
    std::wstring got = Message();
    if (got != want) {
        std::printf("  got \"%ls\"\n", got.c_str());
        Fail(what);
    }
}

// Filled straight from the control pipe, so field order and size must match what the debuggee
// writes: 36 words, 144 bytes.
struct Status {
    uint32_t codeStart, codeEnd, worker[32], clock, debugger;
};
Status gStatus;
uint32_t gWorkers;

// ---- The debug interface: a thread of its own would not own the debuggee, so the events are
// taken here, between commands.  Every stopping event suspends its thread and is continued.
struct Stop {
    DWORD code;      // exception code
    // For code 0 this holds the exit status of the process instead of a thread id.
    DWORD thread;
    uint32_t address;
};
// 0xFFFFFFFF means the end of the process has not been taken from the queue yet; End waits for it
// only in that case.
DWORD gExitCode = 0xFFFFFFFF;
// Runs parallel to gThreadIds: the same index names the same thread. Only DebugLoop's thread adds
// to the two vectors and looks things up in them, so they need no lock.
std::vector<HANDLE> gThreads;
std::vector<DWORD> gThreadIds;

HANDLE ThreadOf(DWORD id) {
    for (size_t i = 0; i < gThreadIds.size(); i++)
        if (gThreadIds[i] == id) return gThreads[i];
    return nullptr;
}

bool gFirstBreakSeen = false;

// The debug loop runs on the thread that started the process (only it receives the events) and
// never holds the debuggee: a breakpoint or single step suspends its thread, is queued and
// continued at once, so the debuggee's debugger thread keeps serving commands meanwhile.
CRITICAL_SECTION gQueueLock;
// Counts the entries of gQueue. It is released only after the push, so a successful wait
// guarantees that the queue is not empty.
HANDLE gQueueSignal;
std::vector<Stop> gQueue;   // code 0: the process ended

void Queue(const Stop &s) {
    EnterCriticalSection(&gQueueLock);
    gQueue.push_back(s);
    LeaveCriticalSection(&gQueueLock);
    ReleaseSemaphore(gQueueSignal, 1, nullptr);
}

// Runs until the process exits. Stops are handed to the main thread through Queue, and the main
// thread decides with commands when a stopped worker goes on.
void DebugLoop() {
    for (;;) {
        DEBUG_EVENT e;
        if (!WaitForDebugEvent(&e, INFINITE)) Fail("WaitForDebugEvent", GetLastError());
        DWORD status = DBG_CONTINUE;
        switch (e.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            gThreads.push_back(e.u.CreateProcessInfo.hThread);
            gThreadIds.push_back(e.dwThreadId);
            // The debugger owns the file handle of this event and has to close it; the system
            // closes the thread handle itself when the thread's exit is continued.
            if (e.u.CreateProcessInfo.hFile) CloseHandle(e.u.CreateProcessInfo.hFile);
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            gThreads.push_back(e.u.CreateThread.hThread);
            gThreadIds.push_back(e.dwThreadId);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (e.u.LoadDll.hFile) CloseHandle(e.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const DWORD code = e.u.Exception.ExceptionRecord.ExceptionCode;
            if (code == EXCEPTION_BREAKPOINT && !gFirstBreakSeen) {
                gFirstBreakSeen = true;  // the loader's own break
            } else if (code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP) {
                // This must come before ContinueDebugEvent, or the thread would run on past the
                // stop before a command could look at it.
                SuspendThread(ThreadOf(e.dwThreadId));
                // For a breakpoint this is the address of the breakpoint byte itself, while the
                // thread's program counter already stands one byte further.
                Queue({code, e.dwThreadId,
                       reinterpret_cast<uint32_t>(e.u.Exception.ExceptionRecord.ExceptionAddress)});
            } else {
                // Other exceptions go to the debuggee's own handlers, as they would without a
                // debugger. DBG_CONTINUE would mark them as handled.
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            // The exit event is continued here because the return below skips the common call at
            // the end of the loop.
            ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
            Queue({0, e.u.ExitProcess.dwExitCode, 0});
            return;
        default:
            break;
        }
        ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
    }
}

// The next breakpoint or single step of a worker, or false at the end of the process.
bool NextStop(Stop *s, DWORD ms = 20000) {
    // A timeout is a failure, not a false result: false means only that the process has ended.
    if (WaitForSingleObject(gQueueSignal, ms) != WAIT_OBJECT_0) Fail("no debug event");
    EnterCriticalSection(&gQueueLock);
    *s = gQueue.front();
    gQueue.erase(gQueue.begin());
    LeaveCriticalSection(&gQueueLock);
    if (s->code == 0) {
        gExitCode = s->thread;
        return false;
    }
    return true;
}

// Lets the debuggee run until it ends; any stop is a failure.
void RunToEnd() {
    Stop s;
    if (NextStop(&s, 30000)) Fail("unexpected stop", s.code, s.address);
}

// A worker's number is its index in the thread id table of the status record. Only the first
// gWorkers entries count.
uint32_t WorkerOfThread(DWORD id) {
    for (uint32_t i = 0; i < gWorkers; i++)
        if (gStatus.worker[i] == id) return i;
    Fail("stop in a thread that is no worker", id);
}

// Arguments for Launcher. The pointers refer to locals of Start, so Start may not return before
// started is set.
struct Launch {
    wchar_t *line;
    STARTUPINFOW *si;
    bool debug;
    HANDLE started;
} gLaunch;

// Windows delivers debug events only to the thread that created the process, so with debug set
// this runs on a thread of its own and stays in DebugLoop. Without it, Start calls it directly and
// it returns at once.
DWORD __stdcall Launcher(void *) {
    PROCESS_INFORMATION pi{};
    Check(CreateProcessW(nullptr, gLaunch.line, nullptr, nullptr, TRUE, gLaunch.debug ? DEBUG_ONLY_THIS_PROCESS : 0,
                         nullptr, nullptr, gLaunch.si, &pi),
          "CreateProcess", GetLastError());
    gChild = pi.hProcess;
    gChildId = pi.dwProcessId;
    // Signalled after gChild is stored, so Start's caller can rely on the handle.
    SetEvent(gLaunch.started);
    if (gLaunch.debug) DebugLoop();
    return 0;
}

void Start(const wchar_t *run, const wchar_t *program, const wchar_t *options, DWORD hostPid, bool debug) {
    wchar_t pid[16];
    std::swprintf(pid, 16, L"%u", static_cast<unsigned>(hostPid));
    // The child inherits this variable, which names the process that should be serving the pipes.
    // It is removed again once the child exists.
    SetEnvironmentVariableW(L"MIRVALDO_DEBUGGER_HOST", pid);
    std::wstring cmd = L"\"" + std::wstring(run) + L"\" " + options + L" \"" + program + L"\"";
    GetTempFileNameW(L".", L"dbg", 0, gOutputFile);
    // The handle must be inheritable, or the child could not use it as its standard output.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(gOutputFile, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
    // CreateProcessW may write into the command line, so it needs a modifiable, zero-terminated
    // copy.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    gLaunch = {line.data(), &si, debug, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (debug) {
        CreateThread(nullptr, 0, Launcher, nullptr, 0, nullptr);
        WaitForSingleObject(gLaunch.started, INFINITE);
    } else {
        Launcher(nullptr);
    }
    SetEnvironmentVariableW(L"MIRVALDO_DEBUGGER_HOST", nullptr);
    CloseHandle(out);
}

// Carriage returns are dropped so that expected texts can be written with plain line feeds. The
// file is deleted afterwards, so the text can be fetched only once per run.
std::string Output() {
    HANDLE h = CreateFileW(gOutputFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string text;
    char buffer[4096];
    DWORD got;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        for (DWORD i = 0; i < got; i++)
            if (buffer[i] != '\r') text += buffer[i];
    CloseHandle(h);
    DeleteFileW(gOutputFile);
    return text;
}

// A client may open a pipe before ConnectNamedPipe is called. The call then returns false with
// ERROR_PIPE_CONNECTED, which counts as connected.
void Connect() {
    for (HANDLE h : {gIn, gOut, gData})
        if (!ConnectNamedPipe(h, nullptr)) Check(GetLastError() == ERROR_PIPE_CONNECTED, "connect", GetLastError());
}

void MakePipes() {
    gIn = MakePipe(kIn, PIPE_ACCESS_OUTBOUND);
    gOut = MakePipe(kOut, PIPE_ACCESS_INBOUND);
    gData = MakePipe(kData, PIPE_ACCESS_INBOUND);
    Check(gIn != INVALID_HANDLE_VALUE && gOut != INVALID_HANDLE_VALUE && gData != INVALID_HANDLE_VALUE,
          "create pipes", GetLastError());
}

// Pipes, process, status record and the worker count.
void Begin(const wchar_t *run, const wchar_t *program, const wchar_t *options, bool debug) {
    // The pipes are created before the process starts, so the debuggee finds them as soon as it
    // looks.
    MakePipes();
    Start(run, program, options, GetCurrentProcessId(), debug);
    Connect();
    Send({100});
    ReadExact(gOut, &gStatus, sizeof gStatus);
    Check(gStatus.codeStart != 0 && gStatus.codeStart < gStatus.codeEnd, "status code range");
    Send({7});
    gWorkers = DataWord();
    // 32 is the size of the worker array in Status; a larger count would index past it.
    Check(gWorkers >= 1 && gWorkers <= 32, "worker count", gWorkers);
    for (uint32_t i = 0; i < gWorkers; i++) Check(gStatus.worker[i] != 0, "worker thread id", i);
    Check(gStatus.debugger != 0 && gStatus.clock != 0, "thread ids of the clock tick and debugger");
}

// The address follows only after an empty message. An error text comes alone, as the bad lines in
// Operands show, so the message has to be checked before the second read.
uint32_t LineAddress(uint32_t line) {
    Send({16, 1, line});
    ExpectMessage(L"", "line address");
    return DataWord();
}

uint32_t PC(uint32_t w) {
    Send({15, w});
    ExpectMessage(L"", "program counter");
    return DataWord();
}

// Command 12 turns a code address into a file number and then a line. Outside the code it answers
// a single 0 with no line, so the file is checked before the line is read.
void ExpectLine(uint32_t w, uint32_t line) {
    Send({12, PC(w)});
    uint32_t file = DataWord();
    Check(file == 1, "file of pc", file);
    uint32_t got = DataWord();
    Check(got == line, "line of pc", got, line);
}

// A breakpoint stop of worker w: the hit is classified, the program counter put back on the
// breakpoint byte.
uint32_t TakeBreakpoint(uint32_t expectKind) {
    Stop s;
    Check(NextStop(&s), "breakpoint stop");
    Check(s.code == EXCEPTION_BREAKPOINT, "stop is a breakpoint", s.code);
    const uint32_t w = WorkerOfThread(s.thread);
    uint32_t pc = PC(w);
    // The breakpoint instruction is one byte long. With a breakpoint at 0x401050 the event reports
    // 0x401050 and the program counter reads 0x401051; command 103 is asked with 0x401051, and
    // command 109 then moves the worker back to 0x401050.
    Check(pc == s.address + 1, "pc after the breakpoint byte", pc, s.address);
    Send({103, pc});
    // The kinds seen in these tests are 1 for a breakpoint set by command 4, 0 for one of a single
    // step and 2 for an address outside the code.
    uint32_t kind = Control();
    Check(kind == expectKind, "breakpoint kind", kind, expectKind);
    Send({109, w});
    Check(Control() == 1, "back up eip");
    Check(PC(w) == s.address, "pc on the breakpoint");
    return w;
}

// One line of single step from a breakpoint: step breakpoints, restart, its single step, run on.
uint32_t StepLine(uint32_t w, uint32_t expectKind) {
    // Command 8 answers on both pipes: a text on the data pipe and a word on the control pipe.
    // Both must be read.
    Send({8, w});
    ExpectMessage(L"", "single step");
    Check(Control() == 1, "single step reply");
    // Command 17 sends a text only for a bad worker number, so nothing is read here. The worker
    // raises a single-step stop, DebugLoop suspends it there, and command 2 lets it run on.
    Send({17, w});
    Stop s;
    Check(NextStop(&s), "single-step stop");
    Check(s.code == EXCEPTION_SINGLE_STEP, "stop is a single step", s.code);
    Check(WorkerOfThread(s.thread) == w, "single step of the worker");
    Send({2, w});
    Check(Control() == 1, "resume");
    // The worker is taken anew from the stop, since after a fork another one may reach the next
    // line.
    w = TakeBreakpoint(expectKind);
    Send({108});
    return w;
}

void ResumeAll() {
    for (uint32_t i = 0; i < gWorkers; i++) {
        Send({2, i});
        Check(Control() == 1, "resume worker", i);
    }
}

void End(const char *expect, DWORD status) {
    // The process must have ended before Output is called, or the text could be incomplete.
    if (gExitCode == 0xFFFFFFFF) RunToEnd();
    std::string out = Output();
    std::printf("%s", out.c_str());
    Check(gExitCode == status, "exit status", gExitCode, status);
    Check(out.find(expect) != std::string::npos, "expected output");
    Check(out.find("RTS: Calling CleanupDebugSupport\nIn cleanup debuggee...1") != std::string::npos &&
              out.find("Returning from cleanup debuggee") != std::string::npos,
          "clean-up of the debugger link");
    // The clock tick finds held workers suspended on every visit: that is no news to report.
    Check(out.find("Surprise suspend count") == std::string::npos, "no surprise lines for held workers");
}

// The line numbers, the backtrace and the final output belong to debuggee_fork.mv; a change to
// that program's lines has to be followed here.
void Session(const wchar_t *run, const wchar_t *program) {
    Begin(run, program, L"-P4", true);
    const uint32_t a10 = LineAddress(10), a5 = LineAddress(5);
    Check(a10 > gStatus.codeStart && a10 < gStatus.codeEnd && a5 < a10, "line addresses", a10, a5);
    Send({4, a10});
    ExpectMessage(L"", "set breakpoint 10");
    Send({4, a5});
    ExpectMessage(L"", "set breakpoint 5");
    Send({4, a5});
    ExpectMessage(L"Breakpoint already set", "second breakpoint on a line");
    ResumeAll();

    // First call of tick: registers and backtrace.
    uint32_t w = TakeBreakpoint(1);
    ExpectLine(w, 10);
    Send({18, w});
    ExpectMessage(L"", "backtrace");
    std::wstring trace = Message();
    std::printf("backtrace: %ls", trace.c_str());
    Check(trace == L"File debuggee_fork.mv,<Function-name> at Line 2\n", "backtrace of tick");

    // Restart and run on: the breakpoint is armed again and the second call stops there.
    Send({17, w});
    Stop s;
    Check(NextStop(&s) && s.code == EXCEPTION_SINGLE_STEP, "restart's single step");
    Send({2, w});
    Check(Control() == 1, "resume after restart");
    w = TakeBreakpoint(1);
    ExpectLine(w, 10);

    // Three lines of single step: into line 11, back to main at line 4, over the forks to line 5.
    w = StepLine(w, 0);
    ExpectLine(w, 11);
    w = StepLine(w, 0);
    ExpectLine(w, 4);
    w = StepLine(w, 1);
    ExpectLine(w, 5);

    // Cleared before the last resume: the worker stands on this breakpoint, and with it gone a
    // plain resume is enough, without the restart of command 17. RunToEnd would also fail on a
    // further stop.
    Send({6, a5});
    ExpectMessage(L"", "clear breakpoint");
    Send({6, a5});
    ExpectMessage(L"No breakpoint set at this location.", "clear twice");
    Send({2, w});
    Check(Control() == 1, "resume to the end");
    End("forked +832040\nticks +2\n", 0);
    Check(true, "");
}

// Freezes all workers of a running program twice and checks that none moves while frozen.
void BreakAll(const wchar_t *run, const wchar_t *program) {
    Begin(run, program, L"-P8", true);
    // The breakpoint after the forks keeps the program from ending before the rounds are done.
    const uint32_t a5 = LineAddress(5);
    Send({4, a5});
    ExpectMessage(L"", "set breakpoint 5");
    ResumeAll();
    for (int round = 0; round < 2; round++) {
        for (uint32_t i = 0; i < gWorkers; i++) {
            Send({1, i});
            Check(Control() == 1, "freeze", i);
        }
        // Frozen workers do not move.
        uint32_t pc[32];
        // The counters are read only after every worker has confirmed its freeze, then compared
        // after 100 ms.
        for (uint32_t i = 0; i < gWorkers; i++) pc[i] = PC(i);
        Sleep(100);
        for (uint32_t i = 0; i < gWorkers; i++) Check(PC(i) == pc[i], "frozen worker moved", i);
        ResumeAll();
    }
    const uint32_t w = TakeBreakpoint(1);
    Send({6, a5});
    ExpectMessage(L"", "clear breakpoint");
    Send({2, w});
    Check(Control() == 1, "resume to the end");
    End("forked +832040\nticks +2\n", 0);
}

// Sends operands that are out of range and checks for the defined error each time. Every reply
// word must be consumed, because a leftover one would be taken as the answer to the next command.
void Operands(const wchar_t *run, const wchar_t *program) {
    Begin(run, program, L"-P2", true);
    // Begin accepts at most 32 workers, so 99 is invalid for any count.
    const uint32_t bad = 99;
    Send({1, bad});
    Check(Control() == 0, "freeze of a bad worker");
    Send({8, bad});
    ExpectMessage(L"Invalid processor number (command ignored)", "step of a bad worker");
    Check(Control() == 0, "step of a bad worker reply");
    struct { uint32_t code; } dataErrors[] = {{15}, {17}, {18}};
    for (auto &c : dataErrors) {
        Send({c.code, bad});
        ExpectMessage(L"Invalid processor number (command ignored)", "bad worker");
    }
    Send({109, bad});
    Check(Control() == 0, "back up of a bad worker");
    Send({110, bad});
    Check(DataWord() == 0xFFFFFFFF, "queue bytes of a bad worker");
    // Every block on a free list is at least 8 bytes, so a real answer is a multiple of 8.
    for (uint32_t w : {0u, 1u, 0xFFFFFFFFu}) {
        Send({110, w});
        // The error value 0xFFFFFFFF leaves 7 when divided by 8, so this check also catches a
        // valid number being refused. As an operand, 0xFFFFFFFF selects the shared lists.
        Check(DataWord() % 8 == 0, "queue bytes of a worker or of the shared lists");
    }
    Send({105, 0x10});  // no line start: nothing is read or written
    Send({105, gStatus.codeStart + 1});
    // In order: a file below the first, a line past the end, a file just past the only one, and
    // the largest file number.
    struct { uint32_t f, line; } badLines[] = {{0, 1}, {1, 9999}, {2, 1}, {0xFFFFFFFF, 1}};
    for (auto &c : badLines) {
        Send({16, c.f, c.line});
        ExpectMessage(L"Invalid line number", "line to address");
    }
    Send({16, 1, 11});
    ExpectMessage(L"", "last line of the table");
    // The address itself is not needed, but it must be read to keep the data pipe in step.
    DataWord();
    for (uint32_t f : {0u, 2u, 0xFFFFFFFFu}) {
        Send({14, f});
        ExpectMessage(L"Invalid file number", "file name");
    }
    Send({14, 1});
    ExpectMessage(L"debuggee_fork.mv", "file name 1");
    Send({13});
    Check(DataWord() == 1, "file count");
    Send({12, 0x10});
    Check(DataWord() == 0, "position outside the code");
    Send({12, LineAddress(3)});
    // The left side reads the file and the right side the line, so the order of the two matters.
    Check(DataWord() == 1 && DataWord() == 3, "a line start is its own line");
    for (uint32_t a : {0x10u, gStatus.codeStart + 1}) {
        Send({4, a});
        ExpectMessage(L"Invalid program counter", "breakpoint off a line start");
        Send({6, a});
        ExpectMessage(L"Invalid program counter", "clear off a line start");
    }
    Send({6, LineAddress(2)});
    ExpectMessage(L"No breakpoint set at this location.", "clear of no breakpoint");
    Send({103, LineAddress(2) + 1});
    Check(Control() == 0, "step breakpoint kind");
    Send({103, 0x11});
    Check(Control() == 2, "breakpoint outside the code");
    Send({101, 17});
    ExpectMessage(L"Too many breakpoints", "error text");
    Send({101, 23});
    ExpectMessage(L"Reserved", "error text beyond the table");
    // The answer is a series of texts closed by an empty one, hence two reads.
    Send({19});
    ExpectMessage(L"\nNo live semaphore.\n", "semaphores");
    ExpectMessage(L"", "semaphores end");
    // An unread word left by any command above would turn up here in place of the empty text.
    Send({102});
    ExpectMessage(L"", "ping after the bad operands");
    ResumeAll();
    // An unknown command ends the debuggee after its text, status 0.
    Send({104});
    ExpectMessage(L"DEBUGGER ERROR: Unknown debug command.", "unknown command");
    RunToEnd();
    std::string out = Output();
    Check(gExitCode == 0, "exit status after an unknown command", gExitCode);
}

// Another process holds the pipe names: this host cannot create them, and a debuggee told to
// trust this host refuses the other process's pipes.
void Squatter(const wchar_t *self, const wchar_t *run, const wchar_t *program) {
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" squat";
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi), "start squatter");
    HANDLE ready = nullptr;
    // Polls up to 200 times with 20 ms pauses, at least 4 seconds. MakePipes creates kData last,
    // so once it exists all three names are taken. ERROR_SEM_TIMEOUT also proves that the pipe
    // exists, only with no free instance.
    for (int i = 0; i < 200 && !ready; i++) {
        if (WaitNamedPipeW(kData, 0) || GetLastError() == ERROR_SEM_TIMEOUT) ready = pi.hProcess;
        Sleep(20);
    }
    Check(ready != nullptr, "squatter's pipes");
    Check(MakePipe(kIn, PIPE_ACCESS_OUTBOUND) == INVALID_HANDLE_VALUE, "host pipe over a squatter");
    // The debuggee is told that this process is the host, while the pipes belong to the squatter,
    // so it has to refuse them with status 17.
    Start(run, program, L"-P2", GetCurrentProcessId(), false);
    Check(WaitForSingleObject(gChild, 20000) == WAIT_OBJECT_0, "debuggee ends");
    GetExitCodeProcess(gChild, &gExitCode);
    // The squatter would otherwise sleep on and keep the pipe names in use.
    TerminateProcess(pi.hProcess, 0);
    std::string out = Output();
    std::printf("%s", out.c_str());
    Check(gExitCode == 17, "debuggee refuses the squatter", gExitCode);
    Check(out.find("is not served by the debugger host") != std::string::npos, "refusal text");
}

void Squat() {
    MakePipes();
    // Takes whatever connects and offers it a command.
    if (ConnectNamedPipe(gIn, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) Send({4, 0x401000});
    // The pipes exist only as long as this process does; the limit ends it even if nobody
    // terminates it.
    Sleep(30000);
}

void BadHost(const wchar_t *run, const wchar_t *program) {
    // A value with a letter, zero, a number too large for 32 bits, and a well-formed number for
    // which this mode creates no pipes. Each must end the run with status 17.
    for (const wchar_t *value : {L"x12", L"0", L"123456789012345678", L"4000000"}) {
        SetEnvironmentVariableW(L"MIRVALDO_DEBUGGER_HOST", value);
        std::wstring cmd = L"\"" + std::wstring(run) + L"\" \"" + program + L"\"";
        std::vector<wchar_t> line(cmd.begin(), cmd.end());
        line.push_back(0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        Check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi), "start");
        Check(WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0, "bad host value ends the run");
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        Check(code == 17, "bad host value status", code);
    }
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    // Checked first because this mode has one argument only; it also runs without the watchdog.
    if (argc == 2 && std::wcscmp(argv[1], L"squat") == 0) {
        Squat();
        return 0;
    }
    if (argc != 4) {
        std::printf("usage: dbgdriver RUN PROGRAM session|breakall|operands|squatter|badhost\n");
        return 2;
    }
    CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    // The lock and the semaphore must exist before a mode starts the debug thread, which uses both
    // in Queue.
    InitializeCriticalSection(&gQueueLock);
    gQueueSignal = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    const std::wstring mode = argv[3];
    if (mode == L"session") Session(argv[1], argv[2]);
    else if (mode == L"breakall") BreakAll(argv[1], argv[2]);
    else if (mode == L"operands") Operands(argv[1], argv[2]);
    else if (mode == L"squatter") Squatter(argv[0], argv[1], argv[2]);
    else if (mode == L"badhost") BadHost(argv[1], argv[2]);
    else Fail("unknown mode");
    // Reached only when every check held, since Fail does not return.
    std::printf("PASS\n");
    return 0;
}
