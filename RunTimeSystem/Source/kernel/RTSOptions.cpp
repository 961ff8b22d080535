// Start-up: the command line, its options and the usage text.
#include <windows.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSWorkers.h"
#include "RTSLayout.h"
#include "RTSStartup.h"
#include "RTSStartupInternal.h"

namespace {
// One unit is kept back for the terminating zero that StoreName and ReadNameFromInput write.
constexpr int kMaxNameUnits = kObjectFileNameUnits - 1;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
// The terminating zero counts as a word end, so loops that skip a word cannot run past the line.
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

// Only a to z are changed; digits, signs and the terminating zero come back as they are.
wchar_t Upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : c; }

[[noreturn]] void NameTooLong() {
  Say("Object file name is longer than %u characters.\n", static_cast<unsigned>(kMaxNameUnits));
  RTSC_Exit(11);
}

// Copies [from, to) into gObjectFileName; a name that does not fit ends the run.
void StoreName(const wchar_t *from, const wchar_t *to) {
  // The length is tested before anything is written; a name of exactly kMaxNameUnits still fits.
  if (to - from > kMaxNameUnits) NameTooLong();
  int n = 0;
  for (const wchar_t *p = from; p < to; p++) gObjectFileName[n++] = *p;
  gObjectFileName[n] = 0;
}

// Reads one blank-delimited word from standard input; false at end of input before a word.
bool ReadNameFromInput() {
  // Kept as wint_t so that WEOF can be told from a character; it is narrowed only when stored.
  wint_t c;
  do {
    c = fgetwc(stdin);
  } while (c != WEOF && iswspace(c));
  if (c == WEOF) return false;
  int n = 0;
  while (c != WEOF && !iswspace(c)) {
    // Tested before the store: the name may fill kMaxNameUnits places, and one more character ends
    // the run.
    if (n == kMaxNameUnits) NameTooLong();
    gObjectFileName[n++] = static_cast<wchar_t>(c);
    c = fgetwc(stdin);
  }
  gObjectFileName[n] = 0;
  // The character after the word (the end of the input line) is consumed with it.
  return true;
}

// n indexes the table unchecked, so the caller must keep it in 0..3. For example, 2 selects
// HIGH_PRIORITY_CLASS.
void SetPriority(uint32_t n) {
  static const DWORD kClasses[] = {IDLE_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS, HIGH_PRIORITY_CLASS,
                                   REALTIME_PRIORITY_CLASS};
  SetPriorityClass(GetCurrentProcess(), kClasses[n]);
}

// Worker count from -P/-p.
void WorkerCountOption(const wchar_t **cursor) {
  // Starting from 0 sends an option without digits down the same path as -P0: the message is
  // printed and gWorkerCount keeps its value.
  uint32_t n = 0;
  ScanDecimalOption(cursor, &n);
  if (n >= 1 && n <= MAX_WORKERS)
    gWorkerCount = n;
  else
    Say("*** Invalid number of processors. Reverting to default: %u\n", static_cast<unsigned>(gWorkerCount));
}

// Each mode writes only the switches it names, and the rest keep what earlier options gave them.
// After -T10R, a later -T10I leaves gTimeSlicing at 1 and gTimeSliceSaveFPU at 0.
void TimeSliceMode(wchar_t x) {
  // Shared by the I, P and D modes: the tick is held on and not stopped, while the slicing
  // switches are left alone.
  auto onlyInterrupt = [] {
    gClockTickHold = 1;
    gClockTickStop = 0;
  };
  // The end of the line is treated as a blank, so -T20 as the last word selects normal slicing.
  switch (x == 0 ? L' ' : Upper(x)) {
    case L' ':
      Say("RTS: Normal time slicing enabled\n");
      gClockTickHold = gTimeSlicing = gThreadStorageTrimming = gTimeSliceSaveFPU = 1;
      gClockTickStop = 0;
      break;
    case L'Z':
      Say("RTS: All time slicing and garbage collection disabled\n");
      // This is the one mode that clears gTimeSliceTrace, gTimeSliceNoSwitch and
      // gTimeSliceSetContextOnly again; the normal mode leaves them as they were.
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
  // This start value matches no case, so an option without digits is reported as invalid rather
  // than taken as switch 0.
  uint32_t n = 0xFFFFFFFF;
  ScanDecimalOption(cursor, &n);
  switch (n) {
    case 0: Say("[First available TLSindex = %u]\n", static_cast<unsigned>(RTSC_FirstReservedTlsIndex())); break;
    case 2: gPauseBeforeMain = 1; break;
    case 3: gPromptBeforeMain = 1; break;
    case 4: gPromptBeforeExit = 1; break;
    case 5: gPeriodicPoolDump = 1; break;
    // A toggle, unlike its neighbours: giving the switch twice restores the first setting.
    case 6: gConsoleLockingPutChar = !gConsoleLockingPutChar; break;
    case 7: gSkipCanaryChecks = 0; break;
    case 8: gStopOnHandedException = 1; break;
    // Accepted without a message and without effect.
    case 1: case 9: break;
    case 10: gConsoleInputTrace = 1; break;
    default: Say("*** Invalid internal debug switch selected, ignored.\n"); break;
  }
}

void WaitForRemoteDebugger() {
  Say("*** Waiting 60 seconds for remote debugger to acquire control ***\n");
  // One digit is printed per second, the tens of the seconds left: ten 5s first, nine 0s last. The
  // loop ends at 1, so the unsigned counter never goes below zero.
  for (unsigned s = 59; s >= 1; s--) {
    Say("%u", s / 10);
    Sleep(1000);
  }
  Say("\n");
}

// ---- The option table.  Each row: the letter, whether its lower case counts too, the switches
// it turns on, and the reader of the rest of the option (p after the letter; returns where the
// command line goes on).  The first row that matches wins.
using OptionReader = const wchar_t *(*)(const wchar_t *dash, const wchar_t *p);
// on1, on2 and read may each be null. A row without a reader is complete after its letter, and the
// command line goes on right behind it.
struct OptionRow {
  wchar_t letter;
  bool anyCase;
  int32_t *on1, *on2;
  OptionReader read;
};

const wchar_t *PriorityClassOption(const wchar_t *, const wchar_t *p) {
  // Without digits the number already in gPriorityClass is applied again.
  uint32_t n = gPriorityClass;
  ScanDecimalOption(&p, &n);
  // Guards the table index in SetPriority. As the scan saturates, 4294967298 is refused here
  // instead of wrapping round to 2.
  if (n > 3) {
    Say("*** Invalid priority class specification -C%u ***\n", static_cast<unsigned>(n));
    RTSC_Exit(11);
  }
  gPriorityClass = n;
  SetPriority(n);
  return SkipRestOfWord(p);
}

// -D and -F take one letter; -F reports itself as -D.
[[noreturn]] void BadLetterOption(wchar_t x) {
  if (x == 0)
    SayWide(L"*** Invalid RTS option: -D.\n");
  else
    SayWide(L"*** Invalid RTS option: -D%lc.\n", static_cast<wint_t>(x));
  RTSC_Exit(11);
}

// Takes exactly one letter and returns the place behind it, so -Dm-Ds is read as two options. At
// the end of the line *p is 0, which falls to the default case and ends the run before p could
// step past the zero.
const wchar_t *DebugSupportOption(const wchar_t *, const wchar_t *p) {
  switch (Upper(*p)) {
    case L'M': gMemoryTracking = 1; return p + 1;
    case L'S': gSemaphoreTracking = 1; return p + 1;
    case L'P':
      gStackTraceProfiling = 1;
      RTSEnableProfileCodeFlag = 1;
      Say("*** Stack Trace Profiling enabled\n");
      return p + 1;
    default: BadLetterOption(*p);
  }
}

const wchar_t *FlagOption(const wchar_t *, const wchar_t *p) {
  // The terminating zero is refused here too, so p + 1 below stays within the line.
  if (Upper(*p) != L'P') BadLetterOption(*p);
  gLargePages = 1;
  return p + 1;
}

const wchar_t *LoaderEchoOption(const wchar_t *, const wchar_t *p) {
  // Digits are read as hexadecimal: 1f stores 31. Without digits the start value is untouched, but
  // the option still counts as given.
  ScanHexOption(&p, &gLoaderEchoStart);
  gLoaderEchoGiven = 1;
  return p;
}

const wchar_t *LoaderTraceOption(const wchar_t *, const wchar_t *p) {
  ScanHexOption(&p, &gLoaderTraceMask);
  gLoaderTraceGiven = 1;
  return p;
}

// Upper and lower case differ here: -P sets gPinWorkers and -p clears it. Both store the worker
// count, and the later of the two options decides.
const wchar_t *PinnedWorkersOption(const wchar_t *, const wchar_t *p) {
  gPinWorkers = 1;
  WorkerCountOption(&p);
  return SkipRestOfWord(p);
}

const wchar_t *WorkersOption(const wchar_t *, const wchar_t *p) {
  gPinWorkers = 0;
  WorkerCountOption(&p);
  return SkipRestOfWord(p);
}

const wchar_t *ReadyQueueOption(const wchar_t *, const wchar_t *p) {
  // The letter is kept as typed for the error message; only the switch folds its case.
  wchar_t x = *p;
  // p must not move past the terminating zero, because the caller goes on reading from the place
  // returned.
  if (x == 0) {
    SayWide(L"*** Invalid RTS option: -Q (ignored). \n");
    return p;
  }
  p++;
  switch (Upper(x)) {
    case L'L': {
      uint32_t n = static_cast<uint32_t>(gReadyQueueLength);
      ScanDecimalOption(&p, &n);
      // Such values would turn negative in the signed gReadyQueueLength, so 0 is stored in their
      // place.
      if (n >= 0x80000000u) {
        Say("*** -Ql:Invalid parameter value. Reverting to default.\n");
        n = 0;
      }
      gReadyQueueLength = static_cast<int32_t>(n);
      break;
    }
    case L'S': {
      uint32_t n = gSleepLimit;
      // The limit is rounded and stored only when digits were given; otherwise it keeps its value.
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

// Uses dash rather than p so that the message shows the option from its sign on. The text is not
// cut at the next blank, so whatever follows on the line is printed too.
const wchar_t *RefusedOption(const wchar_t *dash, const wchar_t *) {
  SayWide(L"*** Invalid RTS option: %ls\n", dash);
  RTSC_Exit(11);
}

const wchar_t *TimeSliceOption(const wchar_t *, const wchar_t *p) {
  uint32_t n = gTimeSliceInterval;
  // For -T20R the scan stores 20 and stops at R, which becomes the mode letter and is consumed.
  // Without digits the interval stays as it was and no interval message appears.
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

const wchar_t *BacktraceOption(const wchar_t *, const wchar_t *p) {
  if (*p >= L'0' && *p <= L'9') {
    uint32_t n = 0;
    ScanDecimalOption(&p, &n);
    if (n >= 0x80000000u)
      Say("*** Invalid value for BacktraceCount, using default. %u\n", static_cast<unsigned>(BacktraceCount));
    else
      BacktraceCount = static_cast<int32_t>(n);
  } else {
    // Without a digit after the letter the count becomes -1; the rest of the word is skipped
    // either way.
    BacktraceCount = -1;
  }
  return SkipRestOfWord(p);
}

const wchar_t *UnbufferedOption(const wchar_t *, const wchar_t *p) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  gUnbufferedConsole = 1;
  return p;
}

const wchar_t *InternalSwitchOption(const wchar_t *, const wchar_t *p) {
  InternalSwitch(&p);
  return SkipRestOfWord(p);
}

const wchar_t *RemoteDebuggerOption(const wchar_t *, const wchar_t *p) {
  WaitForRemoteDebugger();
  return p;
}

// A row with anyCase false matches its exact letter only, which lets d and D, or P and p, have
// separate rows. Setting anyCase on one of the upper-case rows would not hide a lower-case row
// placed before it, but would hide one placed after it.
const OptionRow kOptions[] = {
    {L'B', true, &gBreakBeforeMain, &gDebugMode, nullptr},
    {L'd', false, &gDebugMode, nullptr, nullptr},
    {L'C', false, nullptr, nullptr, PriorityClassOption},
    {L'D', false, nullptr, nullptr, DebugSupportOption},
    {L'E', true, &gPrintFinalStatus, nullptr, nullptr},
    {L'F', true, nullptr, nullptr, FlagOption},
    {L'K', true, nullptr, nullptr, LoaderEchoOption},
    {L'L', true, nullptr, nullptr, LoaderTraceOption},
    {L'P', false, nullptr, nullptr, PinnedWorkersOption},
    {L'p', false, nullptr, nullptr, WorkersOption},
    {L'Q', true, nullptr, nullptr, ReadyQueueOption},
    {L'S', true, nullptr, nullptr, RefusedOption},
    {L'T', true, nullptr, nullptr, TimeSliceOption},
    {L'V', true, &gVerbose, nullptr, nullptr},
    {L'Y', true, nullptr, nullptr, BacktraceOption},
    {L'Z', true, nullptr, nullptr, UnbufferedOption},
    {L'!', false, nullptr, nullptr, InternalSwitchOption},
    {L'@', false, nullptr, nullptr, RemoteDebuggerOption},
};

// One option; p points at the letter after '-' or '+'.  Returns where the loop goes on.
const wchar_t *ParseOption(const wchar_t *dash, const wchar_t *p) {
  wchar_t c = *p;
  // A sign at the very end of the line: p stays on the zero, and the loop in ParseCommandLine then
  // prints the usage text.
  if (c == 0) {
    SayWide(L"*** Invalid RTS option: - (ignored). \n");
    return p;
  }
  p++;
  for (const OptionRow &row : kOptions) {
    if (c != row.letter && !(row.anyCase && c >= L'a' && c <= L'z' && Upper(c) == row.letter)) continue;
    // The switches are set before the reader runs, so a reader sees them already on.
    if (row.on1) *row.on1 = 1;
    if (row.on2) *row.on2 = 1;
    return row.read ? row.read(dash, p) : p;
  }
  SayWide(L"*** Invalid RTS option: -%lc (ignored). \n", static_cast<wint_t>(c));
  return p;
}

}  // namespace

extern "C" {

// ---- Options.

int ScanDecimalOption(const wchar_t **cursor, uint32_t *value) {
  // Works on a local pointer and moves the caller's cursor past the digits at the end. The count
  // returned tells "no number" from a number that is 0.
  const wchar_t *p = *cursor;
  uint64_t n = 0;
  int digits = 0;
  while (*p >= L'0' && *p <= L'9') {
    // n is at most 0xFFFFFFFF before this step, so ten times n plus a digit always fits in 64 bits
    // and the test below sees the true value.
    n = n * 10 + (*p - L'0');
    if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;   // saturates: too large stays too large
    p++;
    digits++;
  }
  // Without digits *value is untouched, so callers load it with their default, or with an invalid
  // number, beforehand.
  if (digits) *value = static_cast<uint32_t>(n);
  *cursor = p;
  return digits;
}

// Follows the same contract as ScanDecimalOption for the cursor, the value and the result, but
// does not saturate. More than eight digits push the leading ones out: 123456789 gives 0x23456789.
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

// Skips the program name, then reads options until the first word that is not one, which is the
// object file name. Everything behind the name is left unread for the program. In run -T20 prog -v
// x, the interval becomes 20, the name is prog and the arguments are "-v x".
void ParseCommandLine(const wchar_t *line) {
  const wchar_t *p = line;
  if (*p == L'"') {
    p++;
    while (*p && *p != L'"') p++;
    // Steps over the closing quote only if there is one; an unclosed name ends at the zero.
    if (*p) p++;
  } else {
    while (!AtWordEnd(*p)) p++;
  }
  p = SkipBlanks(p);
  if (*p == 0) {
    Say("Enter object file name: ");
    // The prompt has no newline, so it is flushed to be visible before the read waits.
    fflush(stdout);
    // Nothing to read is a run without a file name.
    if (!ReadNameFromInput()) PrintUsage();
    gProgramArguments = L"";
    return;
  }
  // Each pass moves p forward, returns or ends the run. ParseOption helps to keep this true by
  // returning at least the place behind the sign.
  for (;;) {
    wchar_t c = *p;
    if (c == L'-' || c == L'+') {
      p = ParseOption(p, p + 1);
    } else if (IsBlank(c)) {
      p++;
    } else if (c == L'"') {
      // Quotes allow blanks in the file name, and neither quote is copied.
      const wchar_t *from = p + 1;
      const wchar_t *to = from;
      while (*to && *to != L'"') to++;
      if (*to == 0) {
        Say("Quoted file name does not end in quote.\n");
        RTSC_Exit(11);
      }
      StoreName(from, to);
      // This points into the line itself and is no copy, so the line must outlive the use of the
      // arguments.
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

// GetCommandLineW includes the program name, which is why ParseCommandLine skips a first word.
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
  // The stream stays locked across all the printf calls so that other console output using the
  // lock cannot fall between the lines.
  RTSC_ConsoleLockStream();
  printf("MIRVALDO RTS: Version %u.%u.%u ", kVersionMajor, kVersionMinor, kVersionPatch);
  printf("\n");
  for (const char *line : kLines) printf("%s", line);
  RTSC_ConsoleUnlockStream();
  // Ends the run with status 0, also when the usage text appears because no file name was given.
  // ParseCommandLine relies on not coming back from here.
  RTSC_Exit(0);
}

}  // extern "C"
