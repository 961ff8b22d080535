// The fatal stops that compiled code cannot reach on its own: the stop core, the disaster and
// foreign-exception reports, the unhandled-exception report and the end-of-queue marker.
// Every stop ends its process, so each test runs in a subprocess with standard output on the
// error stream, where the death test reads it.
#include <gtest/gtest.h>
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RTSConsole.h"
#include "RTSGlobals.h"
#include "RTSLayout.h"
#include "RTSRecords.h"
#include "grains/RTSStops.h"
#include "loader/RTSLoader.h"
#include "support/RegisterCall.h"

extern "C" {
extern uint32_t gHarnessIn[7], gHarnessOut[8];
void RTSStopAllWorkers();
void RTSStopAllWorkersKeepGrain();
void RTSIsPCInCodeOrRegion();
void RTSPrintCharacters();
[[noreturn]] void HarnessTopLevel(void *exceptionObject);
[[noreturn]] void HarnessStartEnd(void *exceptionObject);
[[noreturn]] void HarnessJump(void (*stop)());
void HarnessNameRoutine();
void HarnessSetSlot(uint32_t slot, uint32_t value);
[[noreturn]] void HarnessStringIndex(uint32_t value, uint32_t length);
[[noreturn]] void HarnessTerminate(void);
[[noreturn]] void HarnessEnter(void (*stop)(), const uint32_t *words, uint32_t n, uint32_t eax, uint32_t ebx,
                               uint32_t ebp);
void RTSDoomUnbornGrainStop();
void RTSRecruitUnbornGrainStop();
void RTSDestroyLiveTeamStop();
void RTSAcknowledgeSystemExceptionStop();
void RTSDestroyedValueStop();
void RTSHighReferenceStop();
void RTSNonHypergraphNodeError();
void RTSUnbalancedStackPropagationStop();
void RTSTOSCanaryPropagationStop();
void RTSBOSCanaryPropagationStop();
void RTSEndOfReadyQueueMarkerFailure();
extern FirstExceptionRecordLayout FirstExceptionRecord;
}

namespace {
// The stop core with every register set from gHarnessIn; gHarnessOut gets the registers it
// returns with, then the change of esp across the call.
void HarnessStopCore(int keepGrain) {
  RegisterCall call{};
  call.routine = reinterpret_cast<const void *>(keepGrain ? RTSStopAllWorkersKeepGrain : RTSStopAllWorkers);
  call.eax = gHarnessIn[0];
  call.ebx = gHarnessIn[1];
  call.ecx = gHarnessIn[2];
  call.edx = gHarnessIn[3];
  call.esi = gHarnessIn[4];
  call.edi = gHarnessIn[5];
  call.ebp = gHarnessIn[6];
  call.flags = kCallEnter;
  RunRegisterCall(&call);
  const uint32_t out[8] = {call.eaxOut, call.ebxOut, call.ecxOut, call.edxOut, call.esiOut,
                           call.ediOut, call.ebpOut, call.espEntry - call.espOut};
  for (int i = 0; i < 8; i++) gHarnessOut[i] = out[i];
}

// 1 when the helper sets the zero flag; 2 when it changed a register it keeps (all but ecx and
// edx; eax is handed back).
uint32_t HarnessInCodeOrRegion(uint32_t pc) {
  RegisterCall call{};
  call.routine = reinterpret_cast<const void *>(RTSIsPCInCodeOrRegion);
  call.eax = pc;
  call.ebx = 0x22;
  call.ecx = 0x33;
  call.edx = 0x44;
  call.esi = 0x55;
  call.edi = 0x66;
  call.ebp = 0x77;
  call.flags = kCallEnter;
  RunRegisterCall(&call);
  if (call.eaxOut != pc || call.ebxOut != 0x22 || call.esiOut != 0x55 || call.ediOut != 0x66 ||
      call.ebpOut != 0x77)
    return 2;
  return (call.eflagsOut >> 6) & 1;   // ZF
}

void HarnessPrintCharacters(const uint16_t *units, uint32_t count) {
  RegisterCall call{};
  call.routine = reinterpret_cast<const void *>(RTSPrintCharacters);
  call.esi = reinterpret_cast<uint32_t>(units);
  call.ecx = count;
  call.flags = kCallEnter;
  RunRegisterCall(&call);
}
}  // namespace

namespace {

void StdoutToStderr() {
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  setvbuf(stdout, nullptr, _IONBF, 0);
}

// A thread of the test as worker `worker` with grain `grain` and no native stack.
void AsWorker(int32_t worker, GrainRecord *grain) {
  RTSC_InitConsoleLock();
  HarnessSetSlot(TLS_INDEX_THREADID, static_cast<uint32_t>(worker));
  HarnessSetSlot(TLS_INDEX_GCB, reinterpret_cast<uint32_t>(grain));
  HarnessSetSlot(TLS_INDEX_TOS, 0);
}

// Output (CR dropped) that holds the pieces in this order, and with toEnd nothing after them.
class InOrderMatcher : public testing::MatcherInterface<const std::string &> {
 public:
  InOrderMatcher(std::vector<std::string> pieces, bool toEnd) : pieces_(std::move(pieces)), toEnd_(toEnd) {}
  bool MatchAndExplain(const std::string &output, testing::MatchResultListener *) const override {
    std::string text;
    for (char ch : output)
      if (ch != '\r') text += ch;
    size_t at = 0;
    for (const std::string &piece : pieces_) {
      size_t found = text.find(piece, at);
      if (found == std::string::npos) return false;
      at = found + piece.size();
    }
    return !toEnd_ || at == text.size();
  }
  void DescribeTo(std::ostream *os) const override {
    *os << "holds in order:";
    for (const std::string &piece : pieces_) *os << " [" << piece << "]";
    if (toEnd_) *os << " and ends there";
  }

 private:
  std::vector<std::string> pieces_;
  bool toEnd_;
};
testing::Matcher<const std::string &> InOrder(std::vector<std::string> pieces) {
  return testing::MakeMatcher(new InOrderMatcher(std::move(pieces), false));
}
testing::Matcher<const std::string &> InOrderToEnd(std::vector<std::string> pieces) {
  return testing::MakeMatcher(new InOrderMatcher(std::move(pieces), true));
}

EXCEPTION_RECORD *gFaultRecord;
CONTEXT *gFaultContext;
DWORD WINAPI FaultingThread(void *) {
  HarnessSetSlot(TLS_INDEX_THREADID, 5);
  RTSForeignExceptionStop(gFaultRecord, gFaultContext);
}

#define SUBPROCESS(status, pattern, ...)  \
  EXPECT_EXIT(([&] {                      \
                StdoutToStderr();         \
                __VA_ARGS__;              \
                std::fflush(nullptr);     \
                std::_Exit(0);            \
              })(),                       \
              testing::ExitedWithCode(status), pattern)

// The stop core freezes every ready queue, switches the clock tick's work off, claims the
// owner word and the stop lock, takes the console and keeps every register; only the full
// entry protects the current grain from aborts.  A queue lock that stays held is given up.
TEST(StopCore, FreezesTheSchedulerAndKeepsTheRegisters) {
  struct Case {
    int keepGrain;
    uint32_t abortWordAfter;
  };
  for (Case c : {Case{0, 0x40040u}, Case{1, 0x123u}}) {
    SCOPED_TRACE(c.keepGrain);
    SUBPROCESS(0, InOrderToEnd({"ok"}), {
      static GrainRecord grain;
      grain.abortWord = 0x123;
      AsWorker(2, &grain);
      gWorkerCount = 4;
      for (int i = 0; i < 4; i++) gWorkerRecords[i].queueLock = QUEUE_LOCK_INITIAL;
      gWorkerRecords[1].queueLock = QUEUE_LOCK_HELD;   // held by a worker that never lets go
      gWorkerRecords[4].queueLock = QUEUE_LOCK_INITIAL; // beyond the workers: left alone
      uint32_t retriesBefore = gLocalQueueStatistics.retries;
      const uint32_t in[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
      for (int i = 0; i < 7; i++) gHarnessIn[i] = in[i];
      HarnessStopCore(c.keepGrain);
      bool ok = true;
      for (int i = 0; i < 7; i++) ok &= gHarnessOut[i] == in[i];
      ok &= gHarnessOut[7] == 0;
      for (int i = 0; i < 4; i++) ok &= gWorkerRecords[i].queueLock == QUEUE_LOCK_HELD;
      ok &= gWorkerRecords[4].queueLock == QUEUE_LOCK_INITIAL;
      ok &= gLocalQueueStatistics.retries - retriesBefore == 101;
      ok &= gFatalStopCount == 1 && gFatalStopOwner == 2 && gFatalStopLock == 0;
      ok &= gClockTickStop != 0 && gWorkersStarting == -1 && gDisasterDeclared != 0;
      ok &= grain.abortWord == c.abortWordAfter;
      std::fprintf(stderr, ok ? "ok" : "wrong");
    });
  }
}

// An ordinary function's disaster: the frame, its message and the PC of its caller; a saved
// grain stack pointer on the Windows stack is reported and not followed.
TEST(Disaster, ReportsTheMessageAndTheCallersPCAndEndsWith17) {
  SUBPROCESS(17,
             InOrderToEnd({"\n*** Program Terminated Erroneously: Boom\nProgram counter = ",
                      "\nInvalid MIRVALDO stack pointer ", "\n"}),
             {
               AsWorker(0, nullptr);
               int local = 0;
               HarnessSetSlot(TLS_INDEX_TOS, reinterpret_cast<uint32_t>(&local));
               RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
               RTSC_C_Disaster(L"Boom\n");
             });
}

// A foreign exception: its frame, the program counter and the register line from the fault
// context; status 18.  During another stop it is a fault in the termination logic instead,
// which ends the process with 17 on the first stopper and only the thread on any other.
TEST(ForeignException, ReportsTheFaultContext) {
  SUBPROCESS(18,
             InOrder({"\n*** Program Terminated Erroneously:  Foreign Exception ",
                      "\nProgram counter = 401234\n",
                      "EIP 401234 EAX a1 EBX b2 ECX c3 EDX d4 ESI e5 EDI f6 EBP 107 ESP 118 FLAGS 246\n"}),
             {
               AsWorker(0, nullptr);
               static EXCEPTION_RECORD record{};
               static CONTEXT context{};
               record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
               context.Eip = 0x401234, context.Eax = 0xa1, context.Ebx = 0xb2, context.Ecx = 0xc3;
               context.Edx = 0xd4, context.Esi = 0xe5, context.Edi = 0xf6, context.Ebp = 0x107;
               context.Esp = 0x118, context.EFlags = 0x246;
               RTSForeignExceptionStop(&record, &context);
             });
}

TEST(ForeignException, DuringAStopIsAFaultInTheTerminationLogic) {
  struct Case {
    int32_t owner;
    int status;
  };
  for (Case c : {Case{5, 17}, Case{1, 17}}) {
    SCOPED_TRACE(c.owner);
    SUBPROCESS(c.status,
               InOrderToEnd({"\nRTS Internal Failure: Fault in termination logic\n"
                        "EIP 9 EAX 1 EBX 2 ECX 3 EDX 4 ESI 5 EDI 6 EBP 7 ESP 8 FLAGS 202\n"}),
               {
                 AsWorker(5, nullptr);
                 gFatalStopCount = 1;
                 gFatalStopOwner = c.owner;
                 static EXCEPTION_RECORD record{};
                 static CONTEXT context{};
                 record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
                 context.Eip = 9, context.Eax = 1, context.Ebx = 2, context.Ecx = 3, context.Edx = 4;
                 context.Esi = 5, context.Edi = 6, context.Ebp = 7, context.Esp = 8;
                 context.EFlags = 0x202;
                 if (c.owner == 5) {
                   RTSForeignExceptionStop(&record, &context);
                 } else {
                   // Another thread faults: it ends, and the process ends as the last one does.
                   gFaultRecord = &record;
                   gFaultContext = &context;
                   HANDLE thread = CreateThread(nullptr, 0, FaultingThread, nullptr, 0, nullptr);
                   WaitForSingleObject(thread, INFINITE);
                   DWORD code = 0;
                   GetExitCodeThread(thread, &code);
                   std::fflush(nullptr);
                   std::_Exit(static_cast<int>(code));
                 }
               });
  }
}

// The unhandled exception: the name from the descriptor's name routine (count form or typed
// form of the arguments), U+2028 as a line end, the locations of all recorded PCs but the
// last, then the end line; status 5.  An exception caught by the handler of the main grain's
// code range gives the same report after a line of its own.
TEST(UnhandledException, PrintsTheNameAndEndsWith5) {
  struct Case {
    uint32_t form;     // second word of the object
    const char *name;  // as printed
    uint32_t recorded;
    bool startEnd;
  };
  for (Case c : {Case{2, "Count", 1, false}, Case{3, "Typed\nname", 1, false}, Case{0, "Count", 3, false},
                 Case{3, "Typed\nname", 2, true}}) {
    SCOPED_TRACE(c.form);
    std::string first = c.startEnd ? "Exception Handler disaster, exception PC in RTSstart to RTSend.\n" : "";
    SUBPROCESS(5, InOrderToEnd({first + "\n*** Program Terminated Erroneously: Unhandled exception:\n" + c.name + "\n",
                           "Backtrace Complete.\n"}), {
      AsWorker(0, nullptr);
      gWorkerCount = 0;
      static void *descriptor[1] = {reinterpret_cast<void *>(HarnessNameRoutine)};
      static uint32_t object[5];
      object[0] = reinterpret_cast<uint32_t>(descriptor);
      object[1] = c.form;
      object[3] = 0x1111;
      object[4] = 0x2222;
      gHarnessIn[5] = reinterpret_cast<uint32_t>(object);
      FirstExceptionRecord.object = object;
      FirstExceptionRecord.count = c.recorded;
      if (c.startEnd) HarnessStartEnd(object);
      HarnessTopLevel(object);
    });
  }
}

// The scheduler dispatched its end-of-queue marker: one line and nothing more, status 17.
TEST(EndOfQueueMarker, OneLineAndStatus17) {
  SUBPROCESS(17,
             InOrderToEnd({"\n*** Program Terminated Erroneously: End-of-thread-Readyq marker misused as "
                      "actual granule.\n"}),
             {
               AsWorker(0, nullptr);
               gWorkerCount = 0;
               HarnessJump(RTSEndOfReadyQueueMarkerFailure);
             });
}

// The string index stop: its own message without the application-error text, status 14.
TEST(StringIndex, NamesThePositionAndTheLengthAndEndsWith14) {
  SUBPROCESS(14,
             InOrder({"\n*** Program Terminated Erroneously: Attempt to access character 7 in string of "
                      "length 3.\n"}),
             {
               AsWorker(0, nullptr);
               gWorkerCount = 0;
               HarnessStringIndex(7, 3);
             });
}

// The end of a report keeps the statuses of the string index, not-implemented and internal
// failures and makes anything else an application error.
TEST(TerminateApplicationError, KeepsOnlyTheStopsOwnStatuses) {
  struct Case {
    uint32_t before;
    int after;
  };
  for (Case c : {Case{0, 15}, Case{6, 15}, Case{14, 14}, Case{16, 16}, Case{17, 17}, Case{1234, 15}}) {
    SCOPED_TRACE(c.before);
    SUBPROCESS(c.after, InOrder({""}), {
      AsWorker(0, nullptr);
      StdoutToStderr();
      gExitStatus = c.before;
      HarnessTerminate();
    });
  }
}

// The stops that other register-level routines jump to, with the words those routines leave on
// the stack: the message, whether it is an application error, and the status.
TEST(JumpedToStops, MessageAndStatus) {
  static GrainRecord grain;
  const uint32_t g = reinterpret_cast<uint32_t>(&grain);
  static uint32_t link[2] = {0, 0x1234};          // a released record's link cell
  static uint32_t record[1] = {reinterpret_cast<uint32_t>(link)};
  const uint32_t r = reinterpret_cast<uint32_t>(record);
  struct Case {
    void (*stop)();
    std::vector<uint32_t> words;   // from the top of the stack
    uint32_t eax, ebx, ebp;
    const char *message;
    bool application;
    int status;
  };
  const Case cases[] = {
      {RTSDoomUnbornGrainStop, {g, 0, 0x1234}, 0, 0, 0, "Attempt to doom an unborn grain.\n", true, 15},
      {RTSRecruitUnbornGrainStop, {g, 0, 0, 0x1234}, 0, 0, 0, "Attempt to recruit an unborn grain.\n", true, 15},
      {RTSDestroyLiveTeamStop, {0, 0x1234}, 0, g, 0, "Attempt to destroy team that is still alive.\n", true, 15},
      {RTSAcknowledgeSystemExceptionStop, {0x1234}, 0, g, 0, "Attempt to acknowledge a system exception.\n", true, 15},
      {RTSDestroyedValueStop, {0x1234}, 5, g, 0, "Destroyed value.\n", true, 15},
      {RTSHighReferenceStop, {0x1234}, 0xFFFEFEFE, g, 0, "Destroyed value.\n", true, 15},
      {RTSHighReferenceStop, {0x1234}, 0xFFFEFEFF, g, 0, "Bad reference value.\n", true, 15},
      {RTSNonHypergraphNodeError, {0x1234}, 0, g, 0, "Attempt to delete non-hypergraph node\n", false, 17},
      {RTSUnbalancedStackPropagationStop, {}, 0, g, r,
       "MIRVALDO activity completed with unbalanced stack (exception propagation).\n", false, 17},
      {RTSTOSCanaryPropagationStop, {}, 0, g, r, "MIRVALDO top-of-stack canary damaged (exception propagation).\n",
       false, 17},
      {RTSBOSCanaryPropagationStop, {}, 0, g, r,
       "MIRVALDO bottom-of-stack canary damaged (exception propagation).\n", false, 17},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::string frame = std::string("\n*** Program Terminated Erroneously: ") +
                        (c.application ? " Application Error: " : "") + c.message;
    SUBPROCESS(c.status, InOrder({frame}), {
      AsWorker(0, nullptr);
      gWorkerCount = 0;
      grain.abortWord = 0;
      HarnessEnter(c.stop, c.words.data(), static_cast<uint32_t>(c.words.size()), c.eax, c.ebx, c.ebp);
    });
  }
}

// Loaded code counts as code; a PC of the ordinary functions or of no code at all does not.
TEST(Helpers, PCInCodeOrRegionSetsTheZeroFlagAndKeepsTheRegisters) {
  static uint8_t code[64];
  const uint32_t start = reinterpret_cast<uint32_t>(code);
  const uint32_t savedStart = gLoadedCodeStart, savedEnd = gLoadedCodeEnd;
  gLoadedCodeStart = start;
  gLoadedCodeEnd = start + sizeof code;
  struct Case {
    uint32_t pc;
    uint32_t inside;
  };
  for (Case c : {Case{start, 1}, Case{start + 63, 1}, Case{start + 64, 0}, Case{start - 1, 0},
                 Case{reinterpret_cast<uint32_t>(&RTSC_Exit), 0}, Case{0x10, 0}}) {
    SCOPED_TRACE(c.pc);
    EXPECT_EQ(HarnessInCodeOrRegion(c.pc), c.inside);
  }
  gLoadedCodeStart = savedStart;
  gLoadedCodeEnd = savedEnd;
}

// The exception names and inline messages are printed unit by unit, U+2028 as a line end.
TEST(Helpers, PrintCharactersEndsALineAtTheLineSeparator) {
  SUBPROCESS(0, InOrderToEnd({"ab\ncd|"}), {
    static const uint16_t units[] = {'a', 'b', 0x2028, 'c', 'd', 'x'};
    HarnessPrintCharacters(units, 5);
    HarnessPrintCharacters(units, 0);
    std::fflush(stdout);
    std::fprintf(stderr, "|");
  });
}

}  // namespace
