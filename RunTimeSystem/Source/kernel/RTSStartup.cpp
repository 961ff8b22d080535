// Start-up of the run program: defaults, options, clock rate and calibration, the order of
// loading, running and the end-of-run reports, the TLS reservation and the crash report.
#include "RTSStartup.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "SharedLayout.h"

// Other subsystems.
extern "C" {
void LinkLoadObjectFile(void);
void RTSC_StartWorkers(void);
void RTSC_InitGeneralPool(void);
void PrintPerformanceStatistics(void);
void RTSC_PrintNewCallers(void);
void RTSC_PrintFreeCallers(void);
void RTSC_CheckCodeCategoryTables(void);
void WriteStackTraceProfile(void);
extern uint32_t gLoadedCodeStart, gLoadedCodeEnd;
extern uint32_t gLineTable, gFileNameTable;
}

extern "C" {
CONTEXT gCrashContext;
uint32_t gCrashStack[kCrashStackWords];
uint32_t gCrashStackCount = 0;
}

namespace {
constexpr unsigned kVersionMajor = 19, kVersionMinor = 1, kVersionPatch = 59;
constexpr int kMaxNameUnits = kObjectFileNameUnits - 1;

// Start-up runs alone, but its output still goes through the console lock, like every
// other write to standard output.
void Say(const char *format, ...) {
  RTSC_ConsoleLockStream();
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  RTSC_ConsoleUnlockStream();
}

void SayWide(const wchar_t *format, ...) {
  RTSC_ConsoleLockStream();
  va_list args;
  va_start(args, format);
  vwprintf(format, args);
  va_end(args);
  RTSC_ConsoleUnlockStream();
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool AtWordEnd(wchar_t c) { return c == 0 || IsBlank(c); }

const wchar_t *SkipBlanks(const wchar_t *p) {
  while (IsBlank(*p)) p++;
  return p;
}

// Options that end at the next blank: the rest of their word is ignored.
const wchar_t *SkipRestOfWord(const wchar_t *p) {
  while (!AtWordEnd(*p)) p++;
  return p;
}

wchar_t Upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : c; }

[[noreturn]] void NameTooLong() {
  Say("Object file name is longer than %u characters.\n", static_cast<unsigned>(kMaxNameUnits));
  RTSC_Exit(11);
}

// Copies [from, to) into gObjectFileName; a name that does not fit ends the run.
void StoreName(const wchar_t *from, const wchar_t *to) {
  if (to - from > kMaxNameUnits) NameTooLong();
  int n = 0;
  for (const wchar_t *p = from; p < to; p++) gObjectFileName[n++] = *p;
  gObjectFileName[n] = 0;
}

// Reads one blank-delimited word from standard input; false at end of input before a word.
bool ReadNameFromInput() {
  wint_t c;
  do {
    c = fgetwc(stdin);
  } while (c != WEOF && iswspace(c));
  if (c == WEOF) return false;
  int n = 0;
  while (c != WEOF && !iswspace(c)) {
    if (n == kMaxNameUnits) NameTooLong();
    gObjectFileName[n++] = static_cast<wchar_t>(c);
    c = fgetwc(stdin);
  }
  gObjectFileName[n] = 0;
  // The character after the word (the end of the input line) is consumed with it.
  return true;
}

void SetPriority(uint32_t n) {
  static const DWORD kClasses[] = {IDLE_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS, HIGH_PRIORITY_CLASS,
                                   REALTIME_PRIORITY_CLASS};
  SetPriorityClass(GetCurrentProcess(), kClasses[n]);
}

// Worker count from -P/-p.
void WorkerCountOption(const wchar_t **cursor) {
  uint32_t n = 0;
  ScanDecimalOption(cursor, &n);
  if (n >= 1 && n <= MAX_WORKERS)
    gWorkerCount = n;
  else
    Say("*** Invalid number of processors. Reverting to default: %u\n", static_cast<unsigned>(gWorkerCount));
}

void TimeSliceMode(wchar_t x) {
  auto onlyInterrupt = [] {
    gClockTickHold = 1;
    gClockTickStop = 0;
  };
  switch (x == 0 ? L' ' : Upper(x)) {
    case L' ':
      Say("RTS: Normal time slicing enabled\n");
      gClockTickHold = gTimeSlicing = gThreadStorageTrimming = gTimeSliceSaveFPU = 1;
      gClockTickStop = 0;
      break;
    case L'Z':
      Say("RTS: All time slicing and garbage collection disabled\n");
      gTimeSliceTrace = gClockTickHold = gTimeSliceSetContextOnly = gTimeSlicing = 0;
      gTimeSliceSaveFPU = gThreadStorageTrimming = gTimeSliceNoSwitch = 0;
      gClockTickStop = 1;
      break;
    case L'F':
      Say("RTS: Turn on garbage collection on Foreign calls\n");
      break;
    case L'G':
      Say("RTS: Turn on time-sliced garbage collection\n");
      gClockTickHold = gThreadStorageTrimming = 1;
      gClockTickStop = 0;
      break;
    case L'I':
      Say("RTS: Interrupt granules but don't disturb them.\n");
      onlyInterrupt();
      break;
    case L'J':
      Say("RTS: Interrupt granules, set (unchanged) context then resume.\n");
      gClockTickHold = gTimeSliceSetContextOnly = 1;
      gClockTickStop = 0;
      break;
    case L'R':
      Say("RTS: Timeslice granules saving integer context only\n");
      gClockTickHold = gTimeSlicing = 1;
      gTimeSliceSaveFPU = 0;
      gClockTickStop = 0;
      break;
    case L'P':
      Say("RTS: Timeslice Print PC\n");
      gTimeSlicePrintPC = 1;
      onlyInterrupt();
      break;
    case L'D':
      Say("RTS: Do everything but context switch timesliced granules\n");
      gTimeSlicing = gTimeSliceNoSwitch = 1;
      onlyInterrupt();
      break;
    case L'!':
      Say("RTS: Display time slicing activities\n");
      gTimeSlicing = gTimeSliceTrace = gClockTickHold = 1;
      break;
    default:
      SayWide(L"RTS: Bad -tNNNx option, ignored x=%lc ;Use one of <blank> Z F G I R D P\n",
              static_cast<wint_t>(x));
      break;
  }
}

void InternalSwitch(const wchar_t **cursor) {
  uint32_t n = 0xFFFFFFFF;
  ScanDecimalOption(cursor, &n);
  switch (n) {
    case 0: Say("[First available TLSindex = %u]\n", static_cast<unsigned>(RTSC_FirstReservedTlsIndex())); break;
    case 2: gPauseBeforeMain = 1; break;
    case 3: gPromptBeforeMain = 1; break;
    case 4: gPromptBeforeExit = 1; break;
    case 5: gPeriodicPoolDump = 1; break;
    case 6: gConsoleLockingPutChar = !gConsoleLockingPutChar; break;
    case 7: gSkipCanaryChecks = 0; break;
    case 8: gStopOnHandedException = 1; break;
    case 1: case 9: break;
    case 10: gConsoleInputTrace = 1; break;
    default: Say("*** Invalid internal debug switch selected, ignored.\n"); break;
  }
}

void WaitForRemoteDebugger() {
  Say("*** Waiting 60 seconds for remote debugger to acquire control ***\n");
  for (unsigned s = 59; s >= 1; s--) {
    Say("%u", s / 10);
    Sleep(1000);
  }
  Say("\n");
}

// One option; p points at the letter after '-' or '+'.  Returns where the loop goes on.
const wchar_t *ParseOption(const wchar_t *dash, const wchar_t *p) {
  wchar_t c = *p;
  if (c == 0) {
    SayWide(L"*** Invalid RTS option: - (ignored). \n");
    return p;
  }
  p++;
  switch (c) {
    case L'B': case L'b':
      gBreakBeforeMain = gDebugMode = 1;
      return p;
    case L'd':
      gDebugMode = 1;
      return p;
    case L'C': {
      uint32_t n = gPriorityClass;
      ScanDecimalOption(&p, &n);
      if (n > 3) {
        Say("*** Invalid priority class specification -C%u ***\n", static_cast<unsigned>(n));
        RTSC_Exit(11);
      }
      gPriorityClass = n;
      SetPriority(n);
      return SkipRestOfWord(p);
    }
    case L'D': {
      wchar_t x = *p;
      switch (Upper(x)) {
        case L'M': gMemoryTracking = 1; return p + 1;
        case L'S': gSemaphoreTracking = 1; return p + 1;
        case L'P':
          gStackTraceProfiling = 1;
          RTSEnableProfileCodeFlag = 1;
          Say("*** Stack Trace Profiling enabled\n");
          return p + 1;
        default: break;
      }
      if (x == 0)
        SayWide(L"*** Invalid RTS option: -D.\n");
      else
        SayWide(L"*** Invalid RTS option: -D%lc.\n", static_cast<wint_t>(x));
      RTSC_Exit(11);
    }
    case L'E': case L'e':
      gPrintFinalStatus = 1;
      return p;
    case L'F': case L'f': {
      wchar_t x = *p;
      if (Upper(x) == L'P') {
        gLargePages = 1;
        return p + 1;
      }
      if (x == 0)
        SayWide(L"*** Invalid RTS option: -D.\n");
      else
        SayWide(L"*** Invalid RTS option: -D%lc.\n", static_cast<wint_t>(x));
      RTSC_Exit(11);
    }
    case L'K': case L'k':
      ScanHexOption(&p, &gLoaderEchoStart);
      gLoaderEchoGiven = 1;
      return p;
    case L'L': case L'l':
      ScanHexOption(&p, &gLoaderTraceMask);
      gLoaderTraceGiven = 1;
      return p;
    case L'P':
      gPinWorkers = 1;
      WorkerCountOption(&p);
      return SkipRestOfWord(p);
    case L'p':
      gPinWorkers = 0;
      WorkerCountOption(&p);
      return SkipRestOfWord(p);
    case L'Q': case L'q': {
      wchar_t x = *p;
      if (x == 0) {
        SayWide(L"*** Invalid RTS option: -Q (ignored). \n");
        return p;
      }
      p++;
      switch (Upper(x)) {
        case L'L': {
          uint32_t n = static_cast<uint32_t>(gReadyQueueLength);
          ScanDecimalOption(&p, &n);
          if (n >= 0x80000000u) {
            Say("*** -Ql:Invalid parameter value. Reverting to default.\n");
            n = 0;
          }
          gReadyQueueLength = static_cast<int32_t>(n);
          break;
        }
        case L'S': {
          uint32_t n = gSleepLimit;
          if (ScanDecimalOption(&p, &n)) gSleepLimit = RTSC_RoundSleepLimit(n);
          break;
        }
        case L'W':
          ScanDecimalOption(&p, &gReadyQueueWaitTime);
          break;
        default:
          SayWide(L"*** Invalid RTS option: -Q%lc (ignored). \n", static_cast<wint_t>(x));
          break;
      }
      return SkipRestOfWord(p);
    }
    case L'S': case L's':
      SayWide(L"*** Invalid RTS option: %ls\n", dash);
      RTSC_Exit(11);
    case L'T': case L't': {
      uint32_t n = gTimeSliceInterval;
      if (ScanDecimalOption(&p, &n)) {
        gTimeSliceInterval = n;
        Say("RTS: gTimeSliceInterval set to %u milliseconds\n", static_cast<unsigned>(n));
        if (n == 0) Say("RTS: Timeslicer running continuously to provide intense context switching.\n");
      }
      // At the end of the line there is no mode letter: normal slicing, and nothing is read
      // past the end.
      wchar_t x = *p;
      TimeSliceMode(x);
      return x == 0 ? p : p + 1;
    }
    case L'V': case L'v':
      gVerbose = 1;
      return p;
    case L'Y': case L'y': {
      if (*p >= L'0' && *p <= L'9') {
        uint32_t n = 0;
        ScanDecimalOption(&p, &n);
        if (n >= 0x80000000u)
          Say("*** Invalid value for BacktraceCount, using default. %u\n", static_cast<unsigned>(BacktraceCount));
        else
          BacktraceCount = static_cast<int32_t>(n);
      } else {
        BacktraceCount = -1;
      }
      return SkipRestOfWord(p);
    }
    case L'Z': case L'z':
      setvbuf(stdout, nullptr, _IONBF, 0);
      gUnbufferedConsole = 1;
      return p;
    case L'!':
      InternalSwitch(&p);
      return SkipRestOfWord(p);
    case L'@':
      WaitForRemoteDebugger();
      return p;
    default:
      SayWide(L"*** Invalid RTS option: -%lc (ignored). \n", static_cast<wint_t>(c));
      return p;
  }
}

void MemoryFence() { asm volatile("mfence" ::: "memory"); }

uint64_t ReadTimestamp() {
  uint32_t lo, hi;
  MemoryFence();
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t ClampToU32(double v) {
  if (!(v > 0)) return 0;   // also NaN
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Damaged tables name addresses outside the code area: an object-file error.
[[noreturn]] void BadProgramTables() {
  Say("Object file has a damaged LineTable or FileNameTable.\n");
  RTSC_Exit(12);
}
}  // namespace

extern "C" {

// ---- Options.

int ScanDecimalOption(const wchar_t **cursor, uint32_t *value) {
  const wchar_t *p = *cursor;
  uint64_t n = 0;
  int digits = 0;
  while (*p >= L'0' && *p <= L'9') {
    n = n * 10 + (*p - L'0');
    if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;   // saturates: too large stays too large
    p++;
    digits++;
  }
  if (digits) *value = static_cast<uint32_t>(n);
  *cursor = p;
  return digits;
}

int ScanHexOption(const wchar_t **cursor, uint32_t *value) {
  const wchar_t *p = *cursor;
  uint32_t n = 0;
  int digits = 0;
  for (;; p++, digits++) {
    wchar_t c = *p;
    uint32_t d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else break;
    n = (n << 4) | d;
  }
  if (digits) *value = n;
  *cursor = p;
  return digits;
}

void ParseCommandLine(const wchar_t *line) {
  const wchar_t *p = line;
  if (*p == L'"') {
    p++;
    while (*p && *p != L'"') p++;
    if (*p) p++;
  } else {
    while (!AtWordEnd(*p)) p++;
  }
  p = SkipBlanks(p);
  if (*p == 0) {
    Say("Enter object file name: ");
    fflush(stdout);
    // Nothing to read is a run without a file name.
    if (!ReadNameFromInput()) PrintUsage();
    gProgramArguments = L"";
    return;
  }
  for (;;) {
    wchar_t c = *p;
    if (c == L'-' || c == L'+') {
      p = ParseOption(p, p + 1);
    } else if (IsBlank(c)) {
      p++;
    } else if (c == L'"') {
      const wchar_t *from = p + 1;
      const wchar_t *to = from;
      while (*to && *to != L'"') to++;
      if (*to == 0) {
        Say("Quoted file name does not end in quote.\n");
        RTSC_Exit(11);
      }
      StoreName(from, to);
      gProgramArguments = SkipBlanks(to + 1);
      return;
    } else if (c == 0 || c == L'?') {
      PrintUsage();
    } else {
      const wchar_t *to = p;
      while (!AtWordEnd(*to)) to++;
      StoreName(p, to);
      gProgramArguments = SkipBlanks(to);
      return;
    }
  }
}

void ParseCommandLineOptions(void) { ParseCommandLine(GetCommandLineW()); }

void PrintUsage(void) {
  static const char *const kLines[] = {
      "\nrun [options] filename[.m0b|.M0B]\n",
      "   where options can be any combination of the following:\n",
      "   -B,-b       breaks execution before main is called\n",
      "   -d          debug mode (disables exception handler to catch h/w exceptions)\n",
      "   -D[options] specifies various kinds of debugging support:\n",
      "      Options: s  = support for tracking live semaphores\n",
      "               m  = support for tracking memory in pools\n",
      "               p  = capture stack trace profiling data\n",
      "   -Fcd        Sets flag c to 0 or 1\n",
      "   -L,-l       prints address of each instruction that is loaded\n",
      "   -Pn,-pn     specifies number of processors = n\n",
      "   -Q[options] specifies various parameters for ready queue:\n",
      "               1) Ln = length of the ready queue is n\n",
      "               2) Wn = wait interval (scans of other queues) when no local work\n",
      "               3) Sn = sleep interval(milliseconds) when no local work\n",
      "   -Tn,-tn     specifies the timeslice duration as n milliseconds\n",
      "   -t[option]  only do: I=interrupt; S=time slice (TS) ; R=TS only integer operations\n",
      "               G=garbage-collect (GC); F=TS + GC on foreign_call; none=foreign_call GC\n",
      "   -V,-v       prints details of runtime parameters and total computation time\n",
      "   -Yn,-yn     specifies the maximum backtrace size.\n",
      "   -Z,-z       Turn off console output buffering.\n",
  };
  RTSC_ConsoleLockStream();
  printf("MIRVALDO RTS: Version %u.%u.%u ", kVersionMajor, kVersionMinor, kVersionPatch);
  printf("\n");
  for (const char *line : kLines) printf("%s", line);
  RTSC_ConsoleUnlockStream();
  RTSC_Exit(0);
}

// ---- Scheduler parameters.

// Every per-worker array has MAX_WORKERS entries.
uint32_t RTSC_WorkerCountFor(uint32_t processors) {
  if (processors < 1) return 1;
  if (processors > MAX_WORKERS) return MAX_WORKERS;
  return processors;
}

uint32_t RTSC_VictimMaskFor(uint32_t workers) {
  if (workers <= 1) return 0;
  uint32_t mask = 1;
  while (mask < workers - 1) mask = mask * 2 + 1;
  return mask;
}

int32_t RTSC_ReadyQueueLengthFor(uint32_t workers) {
  if (workers <= 1) return 0;
  if (workers <= 4) return static_cast<int32_t>(2 * workers);
  return static_cast<int32_t>(workers);
}

uint32_t RTSC_RoundSleepLimit(uint32_t n) {
  // n = 2^k - 1 becomes 2^k; 2^32 - 1 has no larger word and stays.
  if (n != 0xFFFFFFFFu && (n & (n + 1)) == 0) return n + 1;
  return n;
}

// ---- Clock.

uint32_t GetProcessorClockMHz(void) {
  static const wchar_t *const kPath[] = {L"HARDWARE", L"DESCRIPTION", L"System", L"CentralProcessor", L"0"};
  HKEY key = HKEY_LOCAL_MACHINE;
  bool opened = false;
  for (const wchar_t *part : kPath) {
    HKEY next;
    LONG rc = RegOpenKeyExW(key, part, 0, KEY_READ, &next);
    if (opened) RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return 0;
    key = next;
    opened = true;
  }
  DWORD value = 0, type = 0, size = sizeof value;
  LONG rc = RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return 0;
  return value + 1;
}

// The scale factors in double, so that no rate overflows a word or divides by zero.
void RTSC_ClockScales(double mhz, uint32_t *ticksToMicroseconds, uint32_t *ticksToNanoseconds) {
  const double two32 = 4294967296.0;
  if (!(mhz > 0)) mhz = 1;
  *ticksToMicroseconds = ClampToU32(two32 / mhz);
  *ticksToNanoseconds = mhz > 1000 ? ClampToU32(two32 * 1000 / mhz) : 0xFFFFFFFFu;
}

void RTSC_SpinScales(double mhz, uint32_t minimumTicks, double *spinIterationNanoseconds,
                     uint32_t *spinLimit) {
  if (!(mhz > 0)) mhz = 1;
  // A difference of 0 would divide by zero; one tick is the least the counter can show.
  double ticksPerIteration = (minimumTicks ? minimumTicks : 1) / 1000.0;
  *spinIterationNanoseconds = (1000.0 / mhz) * ticksPerIteration;
  *spinLimit = ClampToU32((mhz * 10000.0) / ticksPerIteration) / 2;
}

void MeasureTimestampOverhead(void) {
  uint32_t best = 0xFFFFFFFFu;
  for (int trial = 0; trial < 99; trial++) {
    uint64_t before = ReadTimestamp();
    // One pause per iteration: the idle spin and the lock back-offs count pause instructions,
    // so the limit and the time per iteration must describe a pause, not a bare decrement
    // (a pause takes tens of times longer).
    for (int i = 1000; i > 0; i--) asm volatile("pause" : "+r"(i));
    uint64_t after = ReadTimestamp();
    uint32_t t = static_cast<uint32_t>(after - before);
    if (t < best) best = t;
  }
  gMinimumTimestampTicks = best;
  RTSC_SpinScales(gClockMHzDouble, best, &gSpinIterationNanoseconds, &gSpinLimit);
}

void CalibrateClockTicks(void) {
  gClockMHzDouble = static_cast<double>(gClockMHz);
  RTSC_ClockScales(gClockMHzDouble, &gTicksToMicroseconds, &gTicksToNanoseconds);
  MeasureTimestampOverhead();
}

// ---- Thread-local slots.

void NTAPI RTSC_TlsCallback(PVOID, DWORD reason, PVOID) {
  static bool done = false;
  if (reason != DLL_PROCESS_ATTACH || done) return;
  done = true;
  for (int i = 0; i < kTlsIndexFlags; i++) gReservedTlsIndex[i] = 0;
  for (;;) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    if (index >= static_cast<DWORD>(kTlsIndexFlags)) {
      TlsFree(index);
      break;
    }
    gReservedTlsIndex[index] = 1;
    if (index == TLS_INDEX_LAST) break;
  }
  for (int i = 0; i < TLS_INDEX_FIRST; i++)
    if (gReservedTlsIndex[i]) TlsFree(i);
}

uint32_t RTSC_FirstReservedTlsIndex(void) {
  for (int i = 0; i < kTlsIndexFlags; i++)
    if (gReservedTlsIndex[i]) return i;
  return 9999;
}

uint32_t RTSC_TlsIndexStatus(const uint8_t *reserved, const char **message) {
  static const char *const kNames[] = {
      "TLS_INDEX_EXCEPTION_BUFFER TLS index not available", "TLS_INDEX_THREADID TLS index not available",
      "TLS_INDEX_THREADID_SCALED TLS index not available",  "TLS_INDEX_TOS TLS index not available",
      "TLS_INDEX_GCB TLS index not available",              "TLS_INDEX_LOCAL_READYQ TLS index not available"};
  static_assert(sizeof kNames / sizeof kNames[0] == TLS_INDEX_LAST - TLS_INDEX_EXCEPTION_BUFFER + 1);
  if (!reserved[TLS_INDEX_FIRST]) {
    *message = "First TLS index not available";
    return 1000 + TLS_INDEX_FIRST;
  }
  for (int i = TLS_INDEX_AR_FIRST; i <= TLS_INDEX_AR_LAST; i++)
    if (!reserved[i]) {
      *message = "AR queue TLS index not available";
      return 1000 + TLS_INDEX_FIRST;
    }
  for (int i = TLS_INDEX_EXCEPTION_BUFFER; i <= TLS_INDEX_LAST; i++)
    if (!reserved[i]) {
      *message = kNames[i - TLS_INDEX_EXCEPTION_BUFFER];
      return 1000 + i;
    }
  *message = nullptr;
  return 0;
}

void CheckTlsIndexes(void) {
  const char *message;
  uint32_t status = RTSC_TlsIndexStatus(gReservedTlsIndex, &message);
  if (status) {
    Say("%s\n", message);
    fflush(stdout);
    if (gPromptBeforeExit)
      WaitForEnterBeforeExit();
    else
      Sleep(60000);
    RTSC_Exit(status);
  }
  RTSC_InitGeneralPool();
  asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(*reinterpret_cast<uint8_t(*)[28]>(RTSFPUStandardEnvironment)));
}

void WaitForEnterBeforeExit(void) {
  Say("*** Hit <ENTER> to do final exit: ");
  fflush(stdout);
  RTSC_ReadEnterLine("ooops");
  Say("*** ENTER hit, proceeding ***\n");
}

// ---- Layout.

int RTSC_FirstLayoutDifference(const uint32_t *assemblyTable) {
  for (int i = 0; i < SHARED_LAYOUT_COMPARED; i++)
    if (assemblyTable[i] != static_cast<uint32_t>(kSharedLayoutOrdinary[i])) return i;
  return -1;
}

// ---- Program tables.

int RTSC_BuildSourceFileIndex(uint32_t lineTable, uint32_t fileNameTable, uint32_t codeStart,
                              uint32_t codeEnd) {
  // Both tables lie in the code area, the line table right before the file names.
  if (lineTable < codeStart || fileNameTable > codeEnd || lineTable > fileNameTable ||
      (fileNameTable - lineTable) % 8 != 0 || codeEnd - fileNameTable < 2)
    return 0;
  uint32_t count = 0;
  uint32_t at = fileNameTable;
  for (;;) {
    if (codeEnd - at < 2) return 0;
    uint16_t length = *reinterpret_cast<const uint16_t *>(at);
    if (length == 0xFFFF) break;
    uint32_t bytes = 2 + 2u * length;
    if (codeEnd - at < bytes) return 0;
    at += bytes;
    count++;
  }
  const uint16_t **names = static_cast<const uint16_t **>(malloc((count ? count : 1) * sizeof *names));
  if (!names) return 0;
  at = fileNameTable;
  for (uint32_t i = 0; i < count; i++) {
    names[i] = reinterpret_cast<const uint16_t *>(at);
    at += 2 + 2u * *reinterpret_cast<const uint16_t *>(at);
  }
  free(gSourceFileNames);
  gSourceFileNames = names;
  gSourceFileCount = count;
  gLineTableCount = (fileNameTable - lineTable) / 8;
  return 1;
}

// ---- Crash report.

LONG SaveExceptionContext(EXCEPTION_POINTERS *exception) {
  gCrashContext = *exception->ContextRecord;
  for (int i = 0; i < kCrashStackWords; i++) gCrashStack[i] = 0;
  uint32_t esp = gCrashContext.Esp;
  uint32_t stackBase, stackLimit;
  asm volatile("movl %%fs:%c1, %0" : "=r"(stackBase) : "i"(TEB_STACK_BASE));
  asm volatile("movl %%fs:%c1, %0" : "=r"(stackLimit) : "i"(TEB_STACK_LIMIT));
  uint32_t count = 0;
  // Words above a stack pointer outside this thread's stack are not read: they may not exist.
  if (esp >= stackLimit && esp < stackBase && esp % 4 == 0) {
    uint32_t at = esp;
    do {
      gCrashStack[count++] = *reinterpret_cast<const uint32_t *>(at);
      at += 4;
    } while (count < kCrashStackWords && at % 0x10000 != 0 && at < stackBase);
  }
  gCrashStackCount = count;
  return EXCEPTION_EXECUTE_HANDLER;
}

void PrintExceptionReport(const char *name, uint32_t code) {
  const CONTEXT &c = gCrashContext;
  RTSC_printf("\n");
  RTSC_printf("*** Exception %x in %s() at %x\n", static_cast<unsigned>(code), name,
              static_cast<unsigned>(c.Eip));
  RTSC_printf("    EIP=%x EAX=%x EBX=%x ECX=%x EDX=%x ESI=%x EDI=%x EBP=%x ESP=%x FLAGS=%x\n",
              static_cast<unsigned>(c.Eip), static_cast<unsigned>(c.Eax), static_cast<unsigned>(c.Ebx),
              static_cast<unsigned>(c.Ecx), static_cast<unsigned>(c.Edx), static_cast<unsigned>(c.Esi),
              static_cast<unsigned>(c.Edi), static_cast<unsigned>(c.Ebp), static_cast<unsigned>(c.Esp),
              static_cast<unsigned>(c.EFlags));
  int last = 0;
  for (int i = kCrashStackWords - 1; i > 0; i--)
    if (gCrashStack[i] != 0) {
      last = i;
      break;
    }
  for (int i = 0; i <= last; i++)
    RTSC_printf("StackContent[%u] %x = %x\n", static_cast<unsigned>(i), static_cast<unsigned>(c.Esp + 4 * i),
                static_cast<unsigned>(gCrashStack[i]));
}

// ---- The run.

void RunTimeSystemMain(void) {
  gVerbose = 0;
  gReadyQueueLength = -1;
  gSleepLimit = 1000;
  gTimeSliceInterval = 10;
  gTimeSliceTrace = 0;
  gClockTickHold = 1;
  gTimeSliceSetContextOnly = 0;
  gTimeSlicing = 0;
  gThreadStorageTrimming = 1;
  gTimeSliceNoSwitch = 0;
  gTimeSlicePrintPC = 0;

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  gProcessorCount = gWorkerCount = RTSC_WorkerCountFor(info.dwNumberOfProcessors);
  gPriorityClass = GetPriorityClass(GetCurrentProcess());

  ParseCommandLineOptions();

  if (gVerbose) {
    Say("---- MIRVALDO RTS: Configuration\n");
    Say("MIRVALDO RTS: Version %u.%u.%u ", kVersionMajor, kVersionMinor, kVersionPatch);
    Say("\n");
  }

  gClockMHz = GetProcessorClockMHz();
  if (gClockMHz == 0) {
    gClockMHz = 1000;
    Say("RTS: WARNING: Unable to determine clock speed for this machine, using %u MHz\n", 1000u);
  }
  CalibrateClockTicks();

  uint32_t n = gWorkerCount;
  gVictimMask = RTSC_VictimMaskFor(n);
  if (gReadyQueueLength < 0) gReadyQueueLength = RTSC_ReadyQueueLengthFor(n);
  gAwakeWorkers = static_cast<int32_t>(n);

  LinkLoadObjectFile();

  if (!RTSC_BuildSourceFileIndex(gLineTable, gFileNameTable, gLoadedCodeStart, gLoadedCodeEnd))
    BadProgramTables();

  if (gStackTraceProfiling) RTSC_CheckCodeCategoryTables();

  if (gVerbose) {
    Say("# Processors = %u\n", static_cast<unsigned>(gWorkerCount));
    Say("Timeslice = %u ms\n", static_cast<unsigned>(gTimeSliceInterval));
    Say("Ready queue Length = %u\n", static_cast<unsigned>(gReadyQueueLength));
    Say("Ready queue Wait Time = %u\n", static_cast<unsigned>(gReadyQueueWaitTime));
    Say("Ready queue Sleep Interval = %u\n", static_cast<unsigned>(gSleepLimit));
    Say("---- MIRVALDO RTS: Configuration End\n");
  }

  fflush(stdout);
  RTSC_StartWorkers();
  fflush(stdout);

  if (gVerbose) {
    Say("---- MIRVALDO RTS: Performance Statistics\n");
    PrintPerformanceStatistics();
    Say("---- MIRVALDO RTS: Performance Statistics End\n");
  }
  if (gMemoryTracking) {
    Say("---- MIRVALDO RTS: Memory Tracking\n");
    RTSC_PrintNewCallers();
    RTSC_PrintFreeCallers();
    Say("---- MIRVALDO RTS: Memory Tracking End\n");
  }
  if (gStackTraceProfiling) WriteStackTraceProfile();
}

}  // extern "C"

// The process's TLS callback runs before main; the linker collects .CRT$XL* in name order.
extern "C" {
extern const PIMAGE_TLS_CALLBACK RTSC_TlsCallbackEntry;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK RTSC_TlsCallbackEntry = RTSC_TlsCallback;
}
