// The debuggee side of the debugger link: one thread that opens the three pipes of the host as a
// client and serves its commands (freeze and resume workers, breakpoints at line starts, single
// steps, program-counter and line mapping, backtraces, live semaphores, the status record).
//
// Debuggee mode is entered only through the environment: MIRVALDO_DEBUGGER_HOST holds the
// decimal process id of the debugger host that serves the pipes.  The variable is removed at
// once, so that programs this run starts never inherit it, and every pipe must be served by that
// process: a pipe of any other process ends the run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "RTSRecords.h"
#include "RTSWorkers.h"
#include "RTSConsole.h"
#include "RTSStatistics.h"
#include "RTSClockTick.h"
#include "debug/RTSDiagnostics.h"
#include "grains/RTSGrains.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemory.h"

extern "C" {
// Zero in an ordinary run. RTSC_EnterDebuggeeMode sets it to 1 only after the environment has
// named a process that could be opened.
int32_t gDebuggeeMode = 0;
}

namespace {

// Commands and their operands arrive as 4-byte words on the first pipe. The second carries
// one-word replies and the status record, and the third carries counted texts and plain words.
constexpr wchar_t kControlInPipe[] = L"\\\\.\\pipe\\DebuggerToRTSControlPipe";
constexpr wchar_t kControlOutPipe[] = L"\\\\.\\pipe\\RTSToDebuggerControlPipe";
constexpr wchar_t kDataPipe[] = L"\\\\.\\pipe\\RTSToDebuggerData";
constexpr wchar_t kHostVariable[] = L"MIRVALDO_DEBUGGER_HOST";

// Slots fill from index 0 and the first zero slot ends the list. A full table has no zero slot, so
// each scan also needs this bound.
constexpr uint32_t kBreakpointSlots = 1024;
// The x86 breakpoint instruction. It is a single byte, so it can replace the first byte of any
// instruction without touching the one after it.
constexpr uint8_t kBreakByte = 0xCC;
constexpr uint32_t kBacktraceBytes = 40000;
// Ends the walk even when damaged frame links form a cycle.
constexpr uint32_t kBacktraceDepth = 4096;
constexpr uint32_t kLockTries = 999;
constexpr uint32_t kFreezeTries = 2000;      // about two seconds of 1 ms rounds
constexpr DWORD kFlushWaitMs = 5000;
// The control group holds Eip, Ebp and EFlags, which the commands read or change. SetThreadContext
// writes back the same groups that were read.
constexpr uint32_t kContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;

// The numbers index kErrorTexts, so both lists must keep the same order. The host can also ask for
// a text by its number with command 101, so renumbering changes the protocol.
enum ErrorNumber : uint32_t {
    kErrReserved = 0, kErrRunningFreeze, kErrPipeRead, kErrProcessor, kErrContext, kErrUnknown,
    kErrStep, kErrF, kErrA, kErrRunningStep, kErrStepFrozen, kErrLine, kErrAlreadySet, kErrNotSet,
    kErrRunningUnfreeze, kErrRunningSet, kErrRunningClear, kErrTooMany, kErrFile, kErrRunningPC,
    kErrAtBreakpoint, kErrPC, kErrBacktrace, kErrorCount
};

const wchar_t *const kErrorTexts[kErrorCount] = {
    L"Reserved",
    L"Cannot freeze thread while process is running",
    L"DEBUGGER ERROR: Failure to read from pipe",
    L"Invalid processor number (command ignored)",
    L"DEBUGGER ERROR: Failure to get thread context",
    L"DEBUGGER ERROR: Unknown debug command.",
    L"Failed to single step",
    L"F",
    L"A",
    L"Cannot single step while process is running",
    L"Cannot single step frozen thread",
    L"Invalid line number",
    L"Breakpoint already set",
    L"No breakpoint set at this location.",
    L"Cannot unfreeze thread while process is running",
    L"Cannot set breakpoint while process is running",
    L"Cannot clear breakpoint while process is running",
    L"Too many breakpoints",
    L"Invalid file number",
    L"Cannot get program counter while process is running",
    L"Already at breakpoint",
    L"Invalid program counter",
    L"Cannot compute backtrace for this thread",
};

struct LineEntry {
    uint32_t pc;
    uint32_t location;   // file << 16 | line
};
static_assert(sizeof(LineEntry) == 8);

HANDLE gControlIn = INVALID_HANDLE_VALUE;
HANDLE gControlOut = INVALID_HANDLE_VALUE;
HANDLE gData = INVALID_HANDLE_VALUE;
DWORD gHostProcessId = 0;
DWORD gDebuggerThreadId = 0;

// The original first byte of each line start, at the same index as its line-table entry. It is
// filled before the first command is served, while no break byte has been written yet, and every
// restore takes its byte from here.
uint8_t *gSavedOpcodes = nullptr;
// Addresses of the breakpoints the host has set, packed from slot 0 and ended by the first zero.
// Break bytes planted for a single step are not listed, and that is how the two kinds are told
// apart.
volatile uint32_t gBreakpoints[kBreakpointSlots];
// A listed breakpoint whose byte a restart put back, per worker: armed again once the worker
// has left the address.
uint32_t gRearmAddress[MAX_WORKERS];

// Sent over the control pipe as raw bytes, so the layout is part of the protocol: 2 + 32 + 2 words
// make the 144 bytes asserted below.
struct DebuggerStatusRecord {
    uint32_t codeStart;
    uint32_t codeEnd;
    uint32_t workerThreadId[32];
    uint32_t clockTickThreadId;
    uint32_t debuggerThreadId;
};
static_assert(sizeof(DebuggerStatusRecord) == 144);
static_assert(MAX_WORKERS == 32);

const LineEntry *Lines() { return reinterpret_cast<const LineEntry *>(gLineTable); }

// The line-table entry whose program counter equals pc, or -1.
int32_t EntryAt(uint32_t pc) {
    // Only an exact match counts. Callers use this to make sure an address is a line start before
    // they change its byte, and to find the index of its saved opcode.
    const LineEntry *t = Lines();
    for (uint32_t i = 0; i < gLineTableCount; i++)
        if (t[i].pc == pc) return static_cast<int32_t>(i);
    return -1;
}

// The entry that holds a return address: the one before the first entry at or above it.
uint32_t EntryOfReturnAddress(uint32_t pc, int32_t *next) {
    // Relies on ascending program counters. With entries at 100, 120 and 140, a return address of
    // 120 gives entry 0, because the call before it belongs to the earlier line; 130 gives entry 1
    // with next 2, and 150 gives entry 2 with next -1.
    const LineEntry *t = Lines();
    uint32_t i = 0;
    while (i < gLineTableCount && t[i].pc < pc) i++;
    *next = i < gLineTableCount ? static_cast<int32_t>(i) : -1;
    return i == 0 ? 0 : i - 1;
}

// The flush makes the processor fetch the changed byte instead of a stale copy of the instruction.
// The code page must be writable.
void WriteCodeByte(uint32_t address, uint8_t value) {
    *reinterpret_cast<volatile uint8_t *>(address) = value;
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void *>(address), 1);
}

uint8_t CodeByte(uint32_t address) { return *reinterpret_cast<const volatile uint8_t *>(address); }

bool IsListed(uint32_t address) {
    // Zero marks the end of the list, so it can never be a listed address.
    if (address == 0) return false;
    for (uint32_t i = 0; i < kBreakpointSlots && gBreakpoints[i] != 0; i++)
        if (gBreakpoints[i] == address) return true;
    return false;
}

// ---- Pipe transfers.

bool ReadWord(uint32_t *value) {
    // Blocks until the host writes. A read of fewer than 4 bytes counts as a failure, and the
    // value must then not be used.
    DWORD got = 0;
    return ReadFile(gControlIn, value, 4, &got, nullptr) && got == 4;
}

bool WriteAll(HANDLE h, const void *bytes, DWORD count) {
    DWORD put = 0;
    return WriteFile(h, bytes, count, &put, nullptr) && put == count;
}

bool ReplyControl(uint32_t value) { return WriteAll(gControlOut, &value, 4); }

bool SendDataWord(uint32_t value) { return WriteAll(gData, &value, 4); }

// A message: its byte count and its text in one write.
void SendMessage(const wchar_t *text, uint32_t units) {
    // The count is in bytes while the argument is in 16-bit units: the text "F" goes out as the
    // word 2 followed by 2 bytes. When the buffer cannot be allocated, nothing is sent.
    const uint32_t bytes = 2 * units;
    auto *buffer = static_cast<uint8_t *>(std::malloc(4 + bytes));
    if (buffer == nullptr) return;
    std::memcpy(buffer, &bytes, 4);
    std::memcpy(buffer + 4, text, bytes);
    WriteAll(gData, buffer, 4 + bytes);
    std::free(buffer);
}

void SendText(const wchar_t *text) { SendMessage(text, static_cast<uint32_t>(std::wcslen(text))); }
// A message with byte count 0. It tells the host that a command succeeded where a text would be
// the error, and it closes the series of texts from LiveSemaphores.
void SendEmpty() { SendMessage(L"", 0); }
// A number outside the table falls back to the "Reserved" text instead of reading past the array.
void SendError(uint32_t n) { SendText(kErrorTexts[n < kErrorCount ? n : kErrReserved]); }

// ---- Workers.

bool ValidWorker(uint32_t n) { return n < gWorkerCount && n < MAX_WORKERS; }

bool WorkerContext(uint32_t n, CONTEXT *c) {
    // The flags must be set before the call, because they select which register groups Windows
    // fills in. The others stay zero.
    std::memset(c, 0, sizeof *c);
    c->ContextFlags = kContextFlags;
    return GetThreadContext(gWorkerThreadHandle[n], c) != 0;
}

// Outside the loaded code, the ordinary functions of the run-time system and its register-level
// code: the system, a DLL or a foreign-function handler.
bool InForeignRegion(uint32_t n) {
    CONTEXT c;
    // An unreadable context counts as foreign, so Freeze goes on trying until its bound instead of
    // taking the worker to be at a known place.
    if (!WorkerContext(n, &c)) {
        RTSC_WindowsApiFailure("GetThreadContext", "IsForeignRegion");
        return true;
    }
    const uint32_t pc = c.Eip;
    const bool loaded = pc >= gLoadedCodeStart && pc <= gLoadedCodeEnd;
    return !loaded && !RTSC_IsRTSCCodePC(pc) && !RTSC_IsRegisterLevelPC(pc);
}

// A restarted breakpoint is armed again once its worker has moved on from it.
void RearmRestartedBreakpoints() {
    // Runs before each command is served. A worker whose Eip is still on the address has not yet
    // executed the original instruction, so arming it now would stop it there again.
    for (uint32_t n = 0; n < gWorkerCount && n < MAX_WORKERS; n++) {
        const uint32_t a = gRearmAddress[n];
        if (a == 0) continue;
        CONTEXT c;
        if (!WorkerContext(n, &c) || c.Eip == a) continue;
        gRearmAddress[n] = 0;
        // The host may have cleared the breakpoint since the restart. Only an address that is
        // still listed gets its break byte back.
        if (IsListed(a) && EntryAt(a) >= 0) WriteCodeByte(a, kBreakByte);
    }
}

// ---- Commands.

// A worker suspends itself at its start after start-up has resumed it: a resume that comes
// before that suspension finds the thread running and is tried again.
void ResumeWorker(uint32_t n) {
    for (uint32_t tries = 0; tries < kFreezeTries; tries++) {
        // ResumeThread returns the suspend count from before the call, so 0 means the thread was
        // not suspended and nothing was undone. A failed call returns 0xFFFFFFFF, which also ends
        // the loop.
        const DWORD before = ResumeThread(gWorkerThreadHandle[n]);
        if (before != 0 || gDebuggeeWorkerReleased[n]) return;
        Sleep(1);
    }
}

void Freeze(uint32_t n) {
    // Suspending comes first, so that the program counter tested next holds still. On every path
    // the worker ends with one more suspension than it had on entry.
    SuspendThread(gWorkerThreadHandle[n]);
    // Both conditions must hold before the worker is let run again: its program counter is outside
    // the known code, and its own flag says that it is in system code.
    if (InForeignRegion(n) && gInSystemCode[n]) {
        gDebuggerFreeze[n] = 1;
        // A worker blocked in a system call never leaves it: it stays suspended there.
        for (uint32_t tries = 0; tries < kFreezeTries && InForeignRegion(n); tries++) {
            // Each round lifts the suspension for about 1 ms and takes it again, so the worker can
            // run on until it is back in known code. The resume and suspend are paired, so the
            // count stays balanced.
            ResumeThread(gWorkerThreadHandle[n]);
            Sleep(1);
            SuspendThread(gWorkerThreadHandle[n]);
        }
        // Taken down only once the worker is suspended for good, whether it left the foreign code
        // or the tries ran out.
        gDebuggerFreeze[n] = 0;
    }
}

void SetBreakpoint(uint32_t address) {
    // A break byte in the middle of an instruction would corrupt it, so only exact line starts are
    // accepted.
    if (EntryAt(address) < 0) return SendError(kErrPC);
    // Both tests are needed. A listed address whose byte was put back by a restart or by
    // RestoreOpcode is armed again below, and a byte planted only for a single step still has to
    // be listed.
    if (CodeByte(address) == kBreakByte && IsListed(address)) {
        std::printf("BP already set. PC=%x Opcode=%x\n", address,
                    *reinterpret_cast<const uint32_t *>(address));
        return SendError(kErrAlreadySet);
    }
    // Stops at the address's own slot or at the first free one, so arming a listed breakpoint
    // again never makes a second entry.
    uint32_t i = 0;
    while (i < kBreakpointSlots && gBreakpoints[i] != 0 && gBreakpoints[i] != address) i++;
    if (i == kBreakpointSlots) return SendError(kErrTooMany);
    // Listed before the byte is written, so a worker that hits it at once already finds it in the
    // list.
    gBreakpoints[i] = address;
    WriteCodeByte(address, kBreakByte);
    SendEmpty();
}

bool RemoveListed(uint32_t address) {
    uint32_t i = 0;
    while (i < kBreakpointSlots && gBreakpoints[i] != 0 && gBreakpoints[i] != address) i++;
    if (i == kBreakpointSlots || gBreakpoints[i] == 0) return false;
    // Closes the gap, because a zero in the middle would hide the entries behind it. Removing A
    // from A, B, C first gives B, C, C, and the last slot is then set to zero.
    for (; i + 1 < kBreakpointSlots && gBreakpoints[i + 1] != 0; i++) gBreakpoints[i] = gBreakpoints[i + 1];
    gBreakpoints[i] = 0;
    return true;
}

void ClearBreakpoint(uint32_t address) {
    const int32_t e = EntryAt(address);
    if (e < 0) return SendError(kErrPC);
    if (IsListed(address) && RemoveListed(address)) {
        // The byte may already be the original one, when a worker was restarted from here and the
        // breakpoint has not been armed again.
        if (CodeByte(address) == kBreakByte) WriteCodeByte(address, gSavedOpcodes[e]);
        // Also drops any pending re-arm, so that a restart made before the clear leaves nothing
        // behind for this address.
        for (uint32_t n = 0; n < MAX_WORKERS; n++)
            if (gRearmAddress[n] == address) gRearmAddress[n] = 0;
        return SendEmpty();
    }
    SendError(kErrNotSet);
}

// Prepares a step by planting break bytes and does not itself resume the worker. The host gets an
// answer on both pipes: a text or an empty message on the data pipe, then 0 or 1 on the control
// pipe. RemoveStepBreakpoints takes the bytes out afterwards.
void SingleStep(uint32_t n) {
    CONTEXT c;
    if (!WorkerContext(n, &c)) {
        std::printf("Failure to GetThreadContext while NewProcessSINGLE_STEP\nError Code = %u\n",
                    static_cast<unsigned>(GetLastError()));
        SendError(kErrContext);
        ReplyControl(0);
        return;
    }
    const uint32_t pc = c.Eip;
    const bool loaded = pc >= gLoadedCodeStart && pc <= gLoadedCodeEnd;
    // In foreign code there is no line to step from, so nothing is planted.
    if (!loaded && !RTSC_IsRTSCCodePC(pc) && !RTSC_IsRegisterLevelPC(pc)) {
        SendError(kErrStep);
        ReplyControl(0);
        return;
    }
    const LineEntry *t = Lines();
    // Every line start but the worker's own gets a break byte, since a branch or call may lead to
    // any of them. Its own stays as it is so that the worker can leave it.
    for (uint32_t i = 0; i < gLineTableCount; i++)
        if (t[i].pc != pc) WriteCodeByte(t[i].pc, kBreakByte);
    SendEmpty();
    ReplyControl(1);
}

// Expects Eip to be on the break byte itself, not one past it. BackUpEip moves it there after a
// hit.
void RestartFromBreakpoint(uint32_t n) {
    CONTEXT c;
    if (!WorkerContext(n, &c)) {
        RTSC_WindowsApiFailure("GetThreadContext", "ProcessRESTART_FROM_BREAKPOINTCommand");
        return;
    }
    const int32_t e = EntryAt(c.Eip);
    if (e >= 0 && gSavedOpcodes[e] != 0) {
        WriteCodeByte(c.Eip, gSavedOpcodes[e]);
        // Only breakpoints set by the host are noted for arming again. A byte planted for a single
        // step stays removed.
        if (IsListed(c.Eip)) gRearmAddress[n] = c.Eip;
    } else {
        std::printf("DEBUGGER ERROR: Invalid opcode in breakpoint table.\n");
    }
    // Bit 8 of EFlags is the x86 trap flag: the worker runs one instruction and then raises a
    // single-step exception.
    c.EFlags |= 0x100;
    if (!SetThreadContext(gWorkerThreadHandle[n], &c))
        RTSC_WindowsApiFailure("SetThreadContext", "ProcessRESTART_FROM_BREAKPOINTCommand");
    ResumeThread(gWorkerThreadHandle[n]);
}

// Puts the byte back but leaves the address in gBreakpoints, so a later SetBreakpoint arms it
// again instead of reporting it as already set. Problems are only printed, and the host gets no
// reply on either pipe.
void RestoreOpcode(uint32_t address) {
    const int32_t e = EntryAt(address);
    if (e < 0 || CodeByte(address) != kBreakByte) {
        std::printf("DEBUGGER ERROR: Attempt to restore opcode at invalid address: %x", address);
        return;
    }
    if (gSavedOpcodes[e] == 0) {
        std::printf("DEBUGGER ERROR: Invalid opcode in breakpoint table.\n");
        return;
    }
    WriteCodeByte(address, gSavedOpcodes[e]);
}

void RemoveStepBreakpoints() {
    // Keeps the listed breakpoints armed. A place whose saved byte is itself 0xCC belongs to the
    // program's own code and is left alone.
    const LineEntry *t = Lines();
    for (uint32_t i = 0; i < gLineTableCount; i++)
        if (!IsListed(t[i].pc) && CodeByte(t[i].pc) == kBreakByte && gSavedOpcodes[i] != kBreakByte)
            WriteCodeByte(t[i].pc, gSavedOpcodes[i]);
}

// Holds the worker's interrupt lock while its context is read and written back, so that no other
// holder of the lock changes it in between. The lock word is 0 while taken and -1 while free.
void BackUpEip(uint32_t n) {
    volatile int32_t *lock = &gWorkerInterruptLock[n];
    __atomic_add_fetch(&gMiscellaneousStatistics.acquires, 1, __ATOMIC_RELAXED);
    uint32_t delay = 1;
    bool counted = false;
    // The exchange writes 0 whatever was there. An old value of 0 means another thread holds the
    // lock, and any other value means it is now taken here.
    while (__atomic_exchange_n(lock, 0, __ATOMIC_ACQUIRE) == 0) {
        // Retries count contended acquisitions once each, while delays count every round of
        // waiting.
        if (!counted) {
            gMiscellaneousStatistics.retries++;
            counted = true;
        }
        gMiscellaneousStatistics.delays++;
        // The spin grows as 1, 3, 7 and so on up to 65535. From then on the thread gives up its
        // time slice instead of spinning.
        if (delay >= 0xFFFF) {
            Sleep(0);
        } else {
            for (uint32_t i = 0; i < delay; i++) __builtin_ia32_pause();
            gMiscellaneousStatistics.iterations += delay;
            delay = delay * 2 + 1;
        }
    }
    CONTEXT c;
    uint32_t reply = 0;
    if (WorkerContext(n, &c)) {
        // After a breakpoint trap Eip is one past the break byte. A hit at 0x401000 reports
        // 0x401001 and is set back to 0x401000, so the original instruction can run from its
        // start.
        c.Eip -= 1;
        if (!SetThreadContext(gWorkerThreadHandle[n], &c))
            RTSC_WindowsApiFailure("SetThreadContext", "ProcessSET_THREAD_CONTEXTCommand");
        reply = 1;
    }
    __atomic_store_n(lock, -1, __ATOMIC_RELEASE);
    ReplyControl(reply);
}

// Answers with a single 0 when the address has no position, otherwise with two words, file and
// line. The file is sent plus one to keep 0 free for that case, so the host must read a second
// word only after a non-zero first.
void SourcePosition(uint32_t pc) {
    if (pc < gLoadedCodeStart || pc > gLoadedCodeEnd || gLineTableCount == 0) {
        SendDataWord(0);
        return;
    }
    // A program counter on a line start belongs to that line.
    const uint32_t location = RTSC_PCToLocation(pc, nullptr);
    SendDataWord((location >> LOCATION_FILE_SHIFT) + 1);
    SendDataWord(location & 0xFFFF);
}

void FileName(uint32_t f) {
    // The host counts files from 1, so 0 is refused before f - 1 could wrap round.
    if (f == 0 || f > gSourceFileCount || gSourceFileNames == nullptr) return SendError(kErrFile);
    // A name record is its length in 16-bit units followed by the text, which needs no terminator.
    const uint16_t *record = gSourceFileNames[f - 1];
    SendMessage(reinterpret_cast<const wchar_t *>(record + 1), record[0]);
}

void LineAddress(uint32_t f, uint32_t line) {
    const LineEntry *t = Lines();
    for (uint32_t i = 0; f != 0 && i < gLineTableCount; i++) {
        if ((t[i].location >> LOCATION_FILE_SHIFT) != f - 1) continue;
        // The table's last entry has no follower: it holds its own line and those before it.
        const uint32_t following = i + 1 < gLineTableCount ? (t[i + 1].location & 0xFFFF)
                                                            : (t[i].location & 0xFFFF) + 1;
        if (following > line) {
            SendEmpty();
            SendDataWord(t[i].pc);
            return;
        }
    }
    SendError(kErrLine);
}

void ProgramCounter(uint32_t n) {
    CONTEXT c;
    if (!WorkerContext(n, &c)) return SendError(kErrContext);
    // The empty message tells the host that a word follows. After an error text none does.
    SendEmpty();
    SendDataWord(c.Eip);
}

// Collects at most 20000 units without a terminator. Text that does not fit is cut and sets full,
// which ends the backtrace walk.
struct TextBuffer {
    wchar_t units[kBacktraceBytes / 2];
    uint32_t used = 0;
    bool full = false;
    void Put(const wchar_t *text, uint32_t count) {
        // Comparing with the space left cannot wrap, because used never exceeds the capacity.
        if (count > kBacktraceBytes / 2 - used) {
            count = kBacktraceBytes / 2 - used;
            full = true;
        }
        std::memcpy(units + used, text, 2 * count);
        used += count;
    }
    void Put(const wchar_t *text) { Put(text, static_cast<uint32_t>(std::wcslen(text))); }
};

// Static, which keeps its 40000 bytes off the thread's stack. Each backtrace resets it, so only
// one may run at a time.
TextBuffer gBacktraceText;

bool ReadableWords(uint32_t address, uint32_t bytes) {
    // Tests the first and the last word of the range before asking whether it can be read, so
    // bytes must be at least 4.
    return RTSC_IsDynamicDataAddress(address) && RTSC_IsDynamicDataAddress(address + bytes - 4) &&
           RTSC_IsReportReadable(address, bytes);
}

// Follows the frames from Ebp: a frame record's first word points to a link cell, which holds the
// caller's record and the return address. The text is gathered first and sent at the end, so the
// host sees either one error or an empty message followed by the whole trace.
void Backtrace(uint32_t n) {
    CONTEXT c;
    if (!WorkerContext(n, &c)) return SendError(kErrContext);
    const uint32_t pc = c.Eip;
    const bool loaded = pc >= gLoadedCodeStart && pc <= gLoadedCodeEnd;
    // Only in loaded or register-level code is Ebp taken as a frame record. A worker stopped
    // anywhere else gets an error instead of a trace.
    if (!loaded && !RTSC_IsRegisterLevelPC(pc)) return SendError(kErrBacktrace);
    TextBuffer &b = gBacktraceText;
    b.used = 0;
    b.full = false;
    const LineEntry *t = Lines();
    uint32_t record = c.Ebp;
    const uint32_t mainStack = reinterpret_cast<uint32_t>(gMainStackBlockStart);
    // The walk has the checks of the diagnostic backtrace: an aligned record in dynamic data,
    // a link cell in dynamic data, a bounded depth.
    for (uint32_t depth = 0; depth < kBacktraceDepth && !b.full; depth++) {
        // Checked before the record is read, so a bad link ends the trace here instead of faulting
        // on this thread.
        if (record % 32 != 0 || !ReadableWords(record, 4)) break;
        const uint32_t cell = *reinterpret_cast<const uint32_t *>(record);
        if (cell == BOTTOM_FRAME_MARK || cell % 4 != 0 || !ReadableWords(cell, 8)) break;
        const uint32_t caller = reinterpret_cast<const uint32_t *>(cell)[0];
        const uint32_t ret = reinterpret_cast<const uint32_t *>(cell)[1];
        wchar_t line[600];
        // The program's first caller is the run-time system: no line names it.
        if (gLineTableCount == 0 || ret < gLoadedCodeStart || ret > gLoadedCodeEnd) break;
        int32_t next;
        const uint32_t e = EntryOfReturnAddress(ret, &next);
        const uint32_t file = t[e].location >> LOCATION_FILE_SHIFT, at = t[e].location & 0xFFFF;
        if (file >= gSourceFileCount) {
            b.Put(L"Unknown file,");
            std::printf("\nUnknown file,");
        } else {
            const uint16_t *name = gSourceFileNames[file];
            b.Put(L"File ");
            b.Put(reinterpret_cast<const wchar_t *>(name + 1), name[0]);
            b.Put(L",");
            // A next entry of another file (or none) names no line of this file.
            const bool sameFile = next >= 0 && (t[next].location >> LOCATION_FILE_SHIFT) == file;
            const uint32_t nextLine = sameFile ? (t[next].location & 0xFFFF) : at + 1;
            if (nextLine == at + 1 || nextLine <= at)
                std::swprintf(line, 600, L"<Function-name> at Line %u\n", at);
            else
                std::swprintf(line, 600, L"<Function-name> at Lines %u-%u\n", at, nextLine);
            b.Put(line);
        }
        // Tested after the line is added, so the last frame before the main stack block is still
        // part of the trace.
        if (caller == mainStack) break;
        record = caller;
    }
    SendEmpty();
    SendMessage(b.units, b.used);
}

// Takes a lock by swapping in 0 and returns the old value, which the caller must store back. A
// result of 0 means not taken. The bound matters because a suspended worker that holds the lock
// cannot release it while the debugger waits.
int32_t TakeBounded(volatile int32_t *word) {
    for (uint32_t tries = 0; tries < kLockTries; tries++) {
        const int32_t v = __atomic_exchange_n(word, 0, __ATOMIC_ACQUIRE);
        if (v != 0) return v;
        Sleep(0);
    }
    return 0;
}

void PutFormatted(const wchar_t *format, uint32_t value) {
    wchar_t text[128];
    std::swprintf(text, 128, format, value);
    SendText(text);
}

void LiveSemaphores() {
    // The list head is its own lock: while it is taken the word reads 0, and the real head exists
    // only in this variable. Each path that took it must store it back.
    const int32_t head = TakeBounded(&gLiveSemaphoreList);
    if (head == 0) {
        SendText(L"\nUnable to access live semaphore list (could be locked by application).\n");
        return SendEmpty();
    }
    if (head == SEMTRACK_END) {
        SendText(L"\nNo live semaphore.\n");
        __atomic_store_n(&gLiveSemaphoreList, head, __ATOMIC_RELEASE);
        return SendEmpty();
    }
    SendText(L"\nLive semaphores with waiting granules:-\n");
    std::printf("Printing list of live semaphores:");
    uint32_t count = 0;
    for (int32_t at = head; at != SEMTRACK_END && at != 0;
         at = *reinterpret_cast<const int32_t *>(at + SEMTRACK_NEXT)) {
        // Counted before the lock is tried, so the total also includes semaphores that are skipped
        // because their lock was not obtained.
        count++;
        const uint32_t sem = *reinterpret_cast<const uint32_t *>(at + SEMTRACK_SEMAPHORE);
        std::printf("%u", sem);
        std::printf("Attempting to lock semaphore %u\n", sem);
        auto *lock = reinterpret_cast<volatile int32_t *>(sem + SEM_LOCK);
        if (TakeBounded(lock) == 0) {
            std::printf("...Failed");
            continue;
        }
        std::printf("... Got it");
        const uint32_t first = *reinterpret_cast<const uint32_t *>(sem + SEM_FIRST);
        // The wait queue is circular through the semaphore itself, so a first pointer back to the
        // semaphore means that nothing waits and nothing is printed.
        if (first != sem) {
            PutFormatted(L"\nSemaphore %x", sem);
            // The queue ends on returning to the semaphore. A null next is mapped to the semaphore
            // too, so it also ends the loop.
            for (uint32_t node = first; node != sem; node = reinterpret_cast<const WaitNode *>(node)->next
                                                             ? reinterpret_cast<uint32_t>(reinterpret_cast<const WaitNode *>(node)->next)
                                                             : sem) {
                // The wait node is embedded in its grain record, so subtracting its offset gives
                // the start of the record.
                const auto *g = reinterpret_cast<const GrainRecord *>(node - GR_WAIT_NODE);
                const uint32_t resume = reinterpret_cast<uint32_t>(g->resume);
                const uint32_t location = RTSC_PCToLocation(resume, nullptr);
                std::printf("%u", location);
                const uint32_t file = location >> LOCATION_FILE_SHIFT;
                SendText(L"\n   Granule at: File ");
                if (file < gSourceFileCount) {
                    const uint16_t *name = gSourceFileNames[file];
                    SendMessage(reinterpret_cast<const wchar_t *>(name + 1), name[0]);
                } else {
                    SendText(L"<unknown>");
                }
                PutFormatted(L"Line %u ", location & 0xFFFF);
            }
        }
        __atomic_store_n(lock, -1, __ATOMIC_RELEASE);
    }
    PutFormatted(L"\nTotal number of live semaphores = %u\n", count);
    // Given back only after the walk, so that the links followed above cannot be changed by anyone
    // who must take the list first.
    __atomic_store_n(&gLiveSemaphoreList, head, __ATOMIC_RELEASE);
    SendEmpty();
}

void Status() {
    // Zero-initialised, so the slots beyond the last worker hold thread id 0. Unlike the texts,
    // the record goes out on the control pipe and without a byte count.
    DebuggerStatusRecord r{};
    r.codeStart = gLoadedCodeStart;
    r.codeEnd = gLoadedCodeEnd;
    for (uint32_t i = 0; i < gWorkerCount && i < MAX_WORKERS; i++) r.workerThreadId[i] = gWorkerThreadId[i];
    r.clockTickThreadId = gClockTickThreadId;
    r.debuggerThreadId = gDebuggerThreadId;
    WriteAll(gControlOut, &r, sizeof r);
}

uint32_t ClassifyHit(uint32_t address) {
    // The host passes the address after the trap, one past the break byte. The result is 1 for a
    // listed breakpoint, 2 for a trap outside the loaded code, and 0 for any other place in it,
    // such as a byte planted for a step.
    const uint32_t a = address - 1;
    if (IsListed(a)) return 1;
    if (a < gLoadedCodeStart || a > gLoadedCodeEnd) return 2;
    return 0;
}

// Reads a command's operand; a failed read answers with the read error on the data pipe.
bool Operand(uint32_t *value) {
    if (ReadWord(value)) return true;
    SendError(kErrPipeRead);
    return false;
}

// A worker operand outside the workers: its error, in the shape the command's reply has.
bool WorkerOperand(uint32_t n) {
    if (ValidWorker(n)) return true;
    std::printf("Invalid processor number: %u. Command ignored", n);
    return false;
}

// Runs one command to its end, reading its operands from the control pipe itself. Each command has
// its own reply shape, so a change to what is read or sent here must be matched by the host, or
// the two sides lose step.
void Serve(uint32_t code) {
    uint32_t a = 0, b = 0;
    switch (code) {
    case 1:
        if (!ReadWord(&a)) {
            std::printf("Failed to read from control pipe\n");
            ReplyControl(0);
        } else if (!WorkerOperand(a)) {
            ReplyControl(0);
        } else {
            Freeze(a);
            ReplyControl(1);
        }
        return;
    case 2:
        if (!ReadWord(&a)) {
            std::printf("Failed to read from control pipe\n");
            ReplyControl(0);
        } else if (WorkerOperand(a)) {
            ResumeWorker(a);
            ReplyControl(1);
        }
        return;
    case 3:
        return;
    case 4:
        if (Operand(&a)) SetBreakpoint(a);
        return;
    case 5:
        std::printf("Ready Q length= %u\n", 0u);
        SendError(kErrRunningFreeze);
        return;
    case 6:
        if (Operand(&a)) ClearBreakpoint(a);
        return;
    case 7:
        if (!SendDataWord(gWorkerCount))
            std::printf("Debugger Error: Failed to write to data pipe. Error code %u", static_cast<unsigned>(GetLastError()));
        return;
    case 8:
        if (!ReadWord(&a)) {
            std::printf("Failure to read pipe: Error Code = %u\n", static_cast<unsigned>(GetLastError()));
            SendError(kErrPipeRead);
            ReplyControl(0);
        } else if (!WorkerOperand(a)) {
            SendError(kErrProcessor);
            ReplyControl(0);
        } else {
            SingleStep(a);
        }
        return;
    case 12:
        if (ReadWord(&a)) SourcePosition(a);
        return;
    case 13:
        if (!SendDataWord(gSourceFileCount))
            std::printf("Debugger Error: Failed to write to data pipe. Error code %u", static_cast<unsigned>(GetLastError()));
        return;
    case 14:
        if (Operand(&a)) FileName(a);
        return;
    case 15:
        if (!Operand(&a)) return;
        if (!WorkerOperand(a)) return SendError(kErrProcessor);
        ProgramCounter(a);
        return;
    case 16:
        if (Operand(&a) && Operand(&b)) LineAddress(a, b);
        return;
    case 17:
        if (!Operand(&a)) return;
        if (!WorkerOperand(a)) return SendError(kErrProcessor);
        RestartFromBreakpoint(a);
        return;
    case 18:
        if (!Operand(&a)) return;
        if (!WorkerOperand(a)) return SendError(kErrProcessor);
        Backtrace(a);
        return;
    case 19:
        LiveSemaphores();
        return;
    case 100:
        Status();
        return;
    case 101:
        if (Operand(&a)) SendError(a < kErrorCount ? a : kErrReserved);
        return;
    case 102:
        SendEmpty();
        return;
    case 103:
        if (Operand(&a)) ReplyControl(ClassifyHit(a));
        return;
    case 105:
        if (Operand(&a)) RestoreOpcode(a);
        return;
    case 106:
        if (!Operand(&a)) return;
        // Here the operand is a thread handle value, not a worker number. The lock freed is the
        // one that BackUpEip takes.
        for (uint32_t n = 0; n < gWorkerCount && n < MAX_WORKERS; n++)
            if (reinterpret_cast<uint32_t>(gWorkerThreadHandle[n]) == a) {
                __atomic_store_n(&gWorkerInterruptLock[n], -1, __ATOMIC_RELEASE);
                std::printf("Unlocked thread semaphore %u\n", n);
            }
        return;
    case 108:
        RemoveStepBreakpoints();
        return;
    case 109:
        if (!Operand(&a)) return;
        if (!WorkerOperand(a)) return void(ReplyControl(0));
        BackUpEip(a);
        return;
    case 110:
        if (!ReadWord(&a)) return;
        // 0xFFFFFFFF is a valid operand that asks for the shared lists, so it passes round the
        // worker check. As an answer the same value means that the worker number was invalid.
        if (a != 0xFFFFFFFFu && !WorkerOperand(a)) return void(SendDataWord(0xFFFFFFFFu));
        SendDataWord(RTSC_ARQueueBytes(static_cast<int32_t>(a)));  // -1: the shared lists
        return;
    default:
        // The number of operands depends on the code, so after an unknown one the next word could
        // not be told from an operand. The run ends here, with the output flushed first.
        SendError(kErrUnknown);
        std::fflush(stdout);
        RTSC_Exit(0);
    }
}

// Opens one pipe as a client, waiting while every instance is busy; the pipe must be served by
// the host process named at start-up.
HANDLE OpenPipe(const wchar_t *name, DWORD access) {
    for (;;) {
        HANDLE h = CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ULONG server = 0;
            // Checked on the open handle, because a pipe's name does not tell which process
            // created it. No command is read from a pipe that fails this test.
            if (!GetNamedPipeServerProcessId(h, &server) || server != gHostProcessId) {
                std::printf("\nRTS: *** Debugger pipe %ls is not served by the debugger host %u\n", name,
                            static_cast<unsigned>(gHostProcessId));
                std::fflush(stdout);
                RTSC_Exit(17);
            }
            return h;
        }
        // After a wait of up to 20 seconds the open is tried again from the start, since another
        // client may take the free instance first. Any other error gives up at once.
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name, 20000)) return INVALID_HANDLE_VALUE;
    }
}

}  // namespace

extern "C" {

// Must run before DebuggerThread, whose OpenPipe compares each pipe's server with the process id
// stored here.
void RTSC_EnterDebuggeeMode(void) {
    wchar_t value[16];
    const DWORD n = GetEnvironmentVariableW(kHostVariable, value, 16);
    // An unset variable means an ordinary run, and the mode stays off.
    if (n == 0) return;
    SetEnvironmentVariableW(kHostVariable, nullptr);
    wchar_t *end = nullptr;
    // For a value that does not fit, the call returns the size it needs, which is at least 16, and
    // leaves the buffer unusable. Such a value becomes process id 0 and is refused below.
    const unsigned long pid = n < 16 ? std::wcstoul(value, &end, 10) : 0;
    // The whole text must be a number: "123x" stops the conversion early and fails the test on
    // end. Opening the process shows that it exists, and the handle is not needed after that.
    HANDLE host = pid != 0 && end != value && *end == 0 && pid != GetCurrentProcessId()
                      ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)
                      : nullptr;
    if (host != nullptr) CloseHandle(host);
    if (host == nullptr) {
        std::printf("\nRTS: *** %ls does not name the debugger host's process\n", kHostVariable);
        RTSC_Exit(17);
    }
    gHostProcessId = pid;
    gDebuggeeMode = 1;
}

// Expects the address of the break byte itself, unlike ClassifyHit, which takes the address after
// it.
bool DbgIsBreakpointAddress(uint32_t address) { return IsListed(address); }

unsigned long __stdcall DebuggerThread(void *) {
    gDebuggerThreadId = GetCurrentThreadId();
    SetThreadName(static_cast<uint32_t>(-1), "MIRVALDO Debugger");
    gControlIn = OpenPipe(kControlInPipe, GENERIC_READ);
    if (gControlIn == INVALID_HANDLE_VALUE) return 0;
    gControlOut = OpenPipe(kControlOutPipe, GENERIC_WRITE);
    if (gControlOut == INVALID_HANDLE_VALUE) return 0;
    gData = OpenPipe(kDataPipe, GENERIC_WRITE);
    if (gData == INVALID_HANDLE_VALUE) return 0;
    // At least one byte is requested, so an empty line table cannot give a null result that looks
    // like a lack of memory.
    gSavedOpcodes = static_cast<uint8_t *>(std::calloc(gLineTableCount ? gLineTableCount : 1, 1));
    if (gSavedOpcodes == nullptr) {
        std::printf("Unable to create breakpoint table.\n");
        return 0;
    }
    const LineEntry *t = Lines();
    // Must be done before any command is served. Once a break byte is in place, the original could
    // no longer be read from the code.
    for (uint32_t i = 0; i < gLineTableCount; i++) gSavedOpcodes[i] = CodeByte(t[i].pc);
    // Start-up creates this thread before the workers: every command names workers by their
    // handles and thread ids, so none is served before all of them exist.
    for (uint32_t i = 0; i < gWorkerCount && i < MAX_WORKERS; i++)
        while (gWorkerThreadHandle[i] == reinterpret_cast<void *>(-1)) Sleep(1);
    for (;;) {
        uint32_t code;
        while (!ReadWord(&code)) Sleep(0);
        // Done first, so that the command finds restarted breakpoints armed again wherever their
        // workers have moved on.
        RearmRestartedBreakpoints();
        Serve(code);
    }
}

// A flush that the host no longer reads would block for ever: it runs on a helper thread and is
// given a few seconds.
static unsigned long __stdcall FlushThread(void *handle) {
    // The exit code is 0 for success and the error plus one otherwise, so that even a failure with
    // error number 0 differs from success. Error 109 travels as 110 and is turned back by the
    // caller.
    return FlushFileBuffers(static_cast<HANDLE>(handle)) ? 0 : GetLastError() + 1;
}

// Returns true only if the flush finished and succeeded, and sets the error on every path. The
// handle must stay open until this returns.
bool RTSC_BoundedFlush(void *h, unsigned long *error) {
    HANDLE t = CreateThread(nullptr, 0, FlushThread, h, 0, nullptr);
    if (t == nullptr) {
        *error = GetLastError();
        return false;
    }
    // Starts as a failure, so a timeout, which never reads the exit code, returns false.
    DWORD code = 1;
    if (WaitForSingleObject(t, kFlushWaitMs) != WAIT_OBJECT_0) {
        // Cancels the blocked flush first and then ends the helper thread, so that it does not
        // outlive this call with the handle in use.
        CancelSynchronousIo(t);
        TerminateThread(t, 1);
        *error = WAIT_TIMEOUT;
    } else {
        GetExitCodeThread(t, &code);
        *error = code ? code - 1 : 0;
    }
    CloseHandle(t);
    return code == 0;
}

// Both flushes come before the closes, to give the host time to read the last replies. A failed
// step is only printed, and the rest still runs.
void CleanupDebugSupport(void) {
    DWORD error = 0;
    std::printf("In cleanup debuggee...1");
    if (!RTSC_BoundedFlush(gControlOut, &error)) std::printf("Failed to flush control pipe.Error code=%u\n", static_cast<unsigned>(error));
    std::printf("In cleanup debuggee...2");
    if (!RTSC_BoundedFlush(gData, &error)) std::printf("Failed to flush data pipe.Error code=%u\n", static_cast<unsigned>(error));
    std::printf("In cleanup debuggee...3");
    std::printf("In cleanup debuggee...6");
    if (!CloseHandle(gControlOut)) std::printf("Failed to close control pipe handle.Error code=%u\n", static_cast<unsigned>(GetLastError()));
    std::printf("In cleanup debuggee...7");
    if (!CloseHandle(gData)) std::printf("Failed to close data pipe handle.Error code=%u\n", static_cast<unsigned>(GetLastError()));
    std::printf("In cleanup debuggee...8");
    std::printf("Returning from cleanup debuggee");
}

}  // extern "C"
