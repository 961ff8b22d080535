// The reports of the fatal stops.  The entries of RTSStops.S call these on the worker's
// native stack once the stop core has frozen the scheduler and taken the console; each report
// ends the process.  They run while a grain is current, so they lie in the RTSCCode region.
#include "grains/RTSStops.h"

#include <windows.h>

#include <cstdint>

#include "RTSCCode.h"
#include "RTSConsole.h"
#include "RTSLayout.h"
#include "RTSRecords.h"
#include "debug/RTSDiagnostics.h"
#include "loader/RTSLoader.h"
#include "RTSLoaderLayout.h"

extern "C" {
// Messages of the stop entries.
extern const wchar_t RTSMsgNoGoto[] = L"No goto in state.\n";
// The explicit extern gives these constants external linkage, which a const at namespace scope
// lacks by default in C++; without it the stop entries could not name them. Each text carries its
// own newline, since the reports add none after it.
extern const wchar_t RTSMsgCaseExpression[] = L"No match in case expression.\n";
extern const wchar_t RTSMsgArrayBounds[] = L"Array index out of bounds.\n";
extern const wchar_t RTSMsgUninitializedValue[] = L"Uninitialized value.\n";
extern const wchar_t RTSMsgDestroyedValueFetched[] = L"Destroyed value fetched.\n";
extern const wchar_t RTSMsgBadCopy[] = L"Illegal copy operation.\n";
extern const wchar_t RTSMsgBadCompare[] = L"Illegal compare operation.\n";
extern const wchar_t RTSMsgBadUnionTag[] = L"Illegal union tag.\n";
extern const wchar_t RTSMsgNaturalOverflow[] = L"Natural arithmetic overflow.\n";
extern const wchar_t RTSMsgIntegerOverflow[] = L"Integer arithmetic overflow.\n";
extern const wchar_t RTSMsgFloatOverflow[] = L"Float arithmetic overflow.\n";
extern const wchar_t RTSMsgVoidReference[] = L"Void reference value.\n";
extern const wchar_t RTSMsgUninitializedReference[] = L"Uninitialized reference value.\n";
extern const wchar_t RTSMsgBadReference[] = L"Bad reference value.\n";
extern const wchar_t RTSMsgNondynamicReference[] = L"Nondynamic memory reference.\n";
extern const wchar_t RTSMsgDestroyedValue[] = L"Destroyed value.\n";
extern const wchar_t RTSMsgDoomUnborn[] = L"Attempt to doom an unborn grain.\n";
extern const wchar_t RTSMsgRecruitUnborn[] = L"Attempt to recruit an unborn grain.\n";
extern const wchar_t RTSMsgDestroyLiveTeam[] = L"Attempt to destroy team that is still alive.\n";
extern const wchar_t RTSMsgAcknowledgeSystem[] = L"Attempt to acknowledge a system exception.\n";
extern const wchar_t RTSMsgNotImplemented[] =
    L"Attempt to use language feature not implemented in Mirvaldo0.\nProgram is being terminated.\n";
extern const wchar_t RTSMsgStackUnbalanced[] = L"MIRVALDO activity completed with unbalanced stack.\n";
extern const wchar_t RTSMsgTOSCanary[] = L"MIRVALDO top-of-stack canary damaged (at function exit).\n";
extern const wchar_t RTSMsgBOSCanary[] = L"MIRVALDO bottom-of-stack canary damaged.\n";
extern const wchar_t RTSMsgNonHypergraphNode[] = L"Attempt to delete non-hypergraph node\n";
extern const wchar_t RTSMsgStackUnbalancedPropagation[] =
    L"MIRVALDO activity completed with unbalanced stack (exception propagation).\n";
extern const wchar_t RTSMsgTOSCanaryPropagation[] =
    L"MIRVALDO top-of-stack canary damaged (exception propagation).\n";
extern const wchar_t RTSMsgBOSCanaryPropagation[] =
    L"MIRVALDO bottom-of-stack canary damaged (exception propagation).\n";
// Also printed by RTSC_StopUnhandledExceptionReport, ahead of its own header, when coreRan is
// nonzero.
extern const wchar_t RTSMsgStartEndDisaster[] =
    L"Exception Handler disaster, exception PC in RTSstart to RTSend.\n";

// Register-level helpers of RTSStops.S and the stop core.
void RTSC_StopPrintLocation(uint32_t pc);
void RTSStopAllWorkers(void);


extern FirstExceptionRecordLayout FirstExceptionRecord;

// The reports, called from RTSStops.S.
void RTSC_StopPrintStackTopPCs(const uint32_t *start);
void RTSC_StopPrintNativeStackPCs(const uint32_t *start);
void RTSC_StopPrintCompiledReturnPCs(const uint32_t *start);
// The noreturn promise lets the compiler drop whatever follows a call, so a path through such a
// report must end in RTSC_Exit, RTSC_ExitThread or another noreturn report.
[[noreturn]] void RTSC_StopApplicationReport(uint32_t pc, const wchar_t *message, uint32_t applicationError,
                                             const uint32_t *scan, void *record, void *grain);
[[noreturn]] void RTSC_StopTrustReport(uint32_t pc, const uint32_t *scan, void *record, void *grain);
[[noreturn]] void RTSC_StopAllocationReport(uint32_t pc, uint32_t k, uint32_t activationRecord,
                                            const uint32_t *scan, void *record, void *grain);
[[noreturn]] void RTSC_StopExceptionTableReport(GrainRecord *grain, const uint32_t *scan, void *record);
[[noreturn]] void RTSC_StopEndOfQueueReport(void);
[[noreturn]] void RTSC_StopDisasterReport(const wchar_t *message, uint32_t pc, uint32_t stack,
                                          uint32_t outside, void *grain);
[[noreturn]] void RTSC_StopForeignReport(EXCEPTION_RECORD *record, CONTEXT *context, uint32_t onGrainStack);
[[noreturn]] void RTSC_StopTerminationFault(CONTEXT *context);
[[noreturn]] void RTSC_StopUnhandledExceptionReport(const uint32_t *header, uint32_t coreRan);
void RTSC_StopCallableBacktrace(const uint32_t *top, void *record, void *grain);
uint32_t RTSC_StopIsPCInCodeOrRegion(uint32_t pc);
[[noreturn]] void RTSC_StopTerminateReport(uint32_t pc, const uint32_t *scan, void *record, void *grain);
[[noreturn]] void RTSC_StopStringIndexReport(uint32_t pc, uint32_t value, uint32_t length, const uint32_t *scan,
                                             void *record, void *grain);
}

namespace {

// A word of the calling thread's environment block.
__attribute__((always_inline)) inline uint32_t ReadFs(uint32_t offset) {
  uint32_t value;
  // On 32-bit Windows fs addresses the calling thread's own block, so the same offset gives each
  // worker its own word. The volatile asm makes each call a fresh read. Forced inlining keeps the
  // read within the caller's RTSC_CODE function rather than in a separate copy outside that
  // region.
  asm volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset));
  return value;
}

constexpr char kHeader[] = "\n*** Program Terminated Erroneously: ";
constexpr char kApplicationError[] = " Application Error: ";
constexpr char kInternalFailure[] = "\nRTS Internal Failure: ";

RTSC_CODE bool InLoadedCode(uint32_t word) { return RTSC_IsLoadedCodePC(word) != 0; }
RTSC_CODE bool InCCode(uint32_t word) { return RTSC_IsRTSCCodePC(word) != 0; }
RTSC_CODE bool InAssemblyCode(uint32_t word) { return RTSC_IsRegisterLevelPC(word) != 0; }

// One word of an RTS PC scan outside the loaded code.
RTSC_CODE void PrintRTSWord(uint32_t word) {
  // A word in neither region is taken for data and skipped silently, so a scan can pass over saved
  // registers and locals. Loaded code is not tested here: the stack-top scan handles such words
  // before it calls this.
  if (InCCode(word))
    RTSC_printf("RuntimeSystem C-Code PC: %x\n", word);
  else if (InAssemblyCode(word))
    RTSC_printf("RuntimeSystem Assembly-Code PC: %x\n", word);
}

RTSC_CODE uint32_t NativeStackTop(void) {
  // The native scan uses this word as its exclusive upper bound, in place of the stack base that
  // the disaster report reads for its range check.
  return ReadFs(TEB_ARBITRARY_USER_POINTER);
}

RTSC_CODE void Backtrace(const void *record, const void *grain) {
  // RTSC_Backtrace takes both addresses as 32-bit integers, so these casts hold only where a
  // pointer is 32 bits wide.
  RTSC_Backtrace(reinterpret_cast<uint32_t>(record), reinterpret_cast<uint32_t>(grain));
}

RTSC_CODE void PrintHeader(bool applicationError, const wchar_t *message) {
  RTSC_Print(kHeader);
  if (applicationError) RTSC_Print(kApplicationError);
  // The message goes in as an argument and not as the format, so a percent sign in it would print
  // as itself.
  RTSC_wprintf(L"%ls", message);
}

}  // namespace

// RTS PCs near the stack top: at most 8 words, stopping before a 64-byte boundary; the first
// word in loaded code is located and ends the scan.  Every scan of this file reads only what a
// grain's memory holds (a damaged stack pointer may point anywhere) and stops before the rest.
RTSC_CODE void RTSC_StopPrintStackTopPCs(const uint32_t *start) {
  // From start 0x1038 the scan reads 0x1038 and 0x103C and returns at 0x1040, the boundary. A
  // start that is itself a multiple of 64 reads nothing, and the full 8 words need a start at
  // least 32 bytes below the next boundary.
  for (int i = 0; i < 8; i++) {
    const uint32_t *at = start + i;
    if ((reinterpret_cast<uint32_t>(at) & 63) == 0) return;
    // Tested anew for each word, because the readable memory may end between two words of the
    // scan.
    if (!RTSC_IsReportReadable(reinterpret_cast<uint32_t>(at), 4)) return;
    uint32_t word = *at;
    if (InLoadedCode(word)) {
      RTSC_StopPrintLocation(word);
      return;
    }
    PrintRTSWord(word);
  }
}

// RTS PCs on the native stack, up to its top, at most 255 words.
RTSC_CODE void RTSC_StopPrintNativeStackPCs(const uint32_t *start) {
  uint32_t top = NativeStackTop();
  // The stack limit is the lowest committed address of the thread's stack; reading below it could
  // fault inside the report. A start at or above the top needs no test of its own, as the loop
  // condition then fails at once.
  if (reinterpret_cast<uint32_t>(start) < ReadFs(TEB_STACK_LIMIT)) return;
  for (int i = 0; i < 255 && reinterpret_cast<uint32_t>(start + i) < top; i++) PrintRTSWord(start[i]);
}

// The loaded-code words among the next 10.
RTSC_CODE void RTSC_StopPrintCompiledReturnPCs(const uint32_t *start) {
  // Unlike the stack-top scan, this one goes on after a hit and across 64-byte boundaries, and it
  // leaves out runtime-system PCs, so it can print up to ten locations.
  for (int i = 0; i < 10; i++) {
    if (!RTSC_IsReportReadable(reinterpret_cast<uint32_t>(start + i), 4)) return;
    if (InLoadedCode(start[i])) RTSC_StopPrintLocation(start[i]);
  }
}

// Application errors and internal failures of compiled-code stops.
RTSC_CODE void RTSC_StopApplicationReport(uint32_t pc, const wchar_t *message, uint32_t applicationError,
                                          const uint32_t *scan, void *record, void *grain) {
  PrintHeader(applicationError != 0, message);
  RTSC_StopPrintLocation(pc);
  RTSC_StopPrintStackTopPCs(scan);
  Backtrace(record, grain);
  // The status is passed on as it stands; this report does not choose one, so it must be set
  // before the entry calls here.
  RTSC_Exit(gExitStatus);
}

RTSC_CODE void RTSC_StopTrustReport(uint32_t pc, const uint32_t *scan, void *record, void *grain) {
  PrintHeader(true, L"Trust failure:\n");
  // The text sits at pc itself: a 16-bit count, then that many 16-bit characters. With a count of
  // 3 the loop prints text[1] to text[3] and a newline; with 0 nothing is printed, not even the
  // newline. The same pc then serves to locate the failure.
  auto text = reinterpret_cast<const uint16_t *>(pc);
  if (text[0] != 0) {
    for (uint32_t i = 1; i <= text[0]; i++) RTSC_PutWideChar(text[i]);
    RTSC_Print("\n");
  }
  RTSC_StopPrintLocation(pc);
  RTSC_StopPrintStackTopPCs(scan);
  Backtrace(record, grain);
  RTSC_Exit(gExitStatus);
}

RTSC_CODE void RTSC_StopAllocationReport(uint32_t pc, uint32_t k, uint32_t activationRecord,
                                         const uint32_t *scan, void *record, void *grain) {
  RTSC_Print(kHeader);
  RTSC_Print(kApplicationError);
  // k is the exponent and is never shifted out: k = 12 prints as 2^12, so a large k cannot
  // overflow here.
  if (activationRecord)
    RTSC_printf("Activation Record allocation failure (size 2^%u)\n", k);
  else
    RTSC_printf("Storage allocation failure (size 2^%u).\n", k);
  RTSC_StopPrintLocation(pc);
  RTSC_StopPrintStackTopPCs(scan);
  Backtrace(record, grain);
  RTSC_Exit(gExitStatus);
}

RTSC_CODE void RTSC_StopExceptionTableReport(GrainRecord *grain, const uint32_t *scan, void *record) {
  RTSC_Print(kInternalFailure);
  RTSC_Print("Exception table failure.\n");
  uint32_t at = reinterpret_cast<uint32_t>(grain);
  // The grain pointer may be damaged, so its address is probed before resume is read. If the probe
  // fails, the report goes on with a PC of 0.
  uint32_t pc = RTSC_IsReportReadable(at, 4) ? reinterpret_cast<uint32_t>(grain->resume) : 0;
  RTSC_Print(kHeader);
  RTSC_Print(kApplicationError);
  RTSC_printf("\nGCB.PC = %x, GCB = %x.\n", pc, reinterpret_cast<uint32_t>(grain));
  RTSC_StopPrintLocation(pc);
  RTSC_StopPrintStackTopPCs(scan);
  Backtrace(record, grain);
  RTSC_Exit(gExitStatus);
}

// Takes no PC, grain or stack: the marker merely ends the links of a ready queue, so there is no
// activity behind it to trace.
RTSC_CODE void RTSC_StopEndOfQueueReport(void) {
  RTSC_Print(kHeader);
  RTSC_Print("End-of-thread-Readyq marker misused as actual granule.\n");
  RTSC_Exit(gExitStatus);
}

// outside: the stop was entered with a stack pointer outside the worker's Windows stack.
RTSC_CODE void RTSC_StopDisasterReport(const wchar_t *message, uint32_t pc, uint32_t stack,
                                       uint32_t outside, void *grain) {
  RTSC_Print(kHeader);
  RTSC_wprintf(L"%ls", message);
  if (outside) RTSC_printf("Invalid Windows thread stack pointer %x\n", stack);
  RTSC_printf("Program counter = %x\n", pc);
  RTSC_StopPrintLocation(pc);
  // A stack pointer outside the Windows stack has just been printed as invalid, so it is not used
  // as the start of a scan.
  if (!outside) RTSC_StopPrintNativeStackPCs(reinterpret_cast<const uint32_t *>(stack));
  uint32_t limit = ReadFs(TEB_STACK_LIMIT);
  uint32_t base = ReadFs(TEB_STACK_BASE);
  // This is the grain stack pointer saved in thread-local storage, as opposed to the native stack
  // pointer passed in. It leads to the grain's own frames.
  uint32_t g = ReadFs(TLS_SLOT_OFFSET(TLS_INDEX_TOS));
  // The base lies one past the highest stack byte, hence the strict comparison. A saved grain
  // pointer within this range points into the native stack and is rejected below.
  bool inWindowsStack = g >= limit && g < base;
  // The 8 bytes make room for saved[0] and saved[1]. A g four bytes below the block's end fails
  // the test, since g + 8 would lie four bytes past it.
  bool inMainBlock = g >= reinterpret_cast<uint32_t>(gMainStackBlockStart) &&
                     g + 8 <= reinterpret_cast<uint32_t>(gMainStackBlockEnd);
  // To be followed, g must lie off the Windows stack, in the main stack block or in dynamic data,
  // and be readable. The 4 bytes probed cover saved[0]; the scan from saved + 1 probes its own
  // words.
  if (inWindowsStack || !(inMainBlock || RTSC_IsDynamicDataAddress(g)) || !RTSC_IsReportReadable(g, 4)) {
    // The report never reads through a pointer that failed this check.
    RTSC_printf("Invalid MIRVALDO stack pointer %x\n", g);
  } else {
    auto saved = reinterpret_cast<const uint32_t *>(g);
    RTSC_StopPrintStackTopPCs(saved + 1);
    // The first saved word is the activation record from which the backtrace starts; the words
    // after it were scanned for PCs.
    Backtrace(reinterpret_cast<void *>(saved[0]), grain);
  }
  RTSC_Exit(gExitStatus);
}

namespace {
RTSC_CODE void PrintContextRegisters(const CONTEXT *c) {
  // The casts matter: the CONTEXT fields are unsigned long on Windows, while %x expects an
  // unsigned int. The registers share one line, which the flags end.
  RTSC_printf("EIP %x ", static_cast<uint32_t>(c->Eip));
  RTSC_printf("EAX %x ", static_cast<uint32_t>(c->Eax));
  RTSC_printf("EBX %x ", static_cast<uint32_t>(c->Ebx));
  RTSC_printf("ECX %x ", static_cast<uint32_t>(c->Ecx));
  RTSC_printf("EDX %x ", static_cast<uint32_t>(c->Edx));
  RTSC_printf("ESI %x ", static_cast<uint32_t>(c->Esi));
  RTSC_printf("EDI %x ", static_cast<uint32_t>(c->Edi));
  RTSC_printf("EBP %x ", static_cast<uint32_t>(c->Ebp));
  RTSC_printf("ESP %x ", static_cast<uint32_t>(c->Esp));
  RTSC_printf("FLAGS %x\n", static_cast<uint32_t>(c->EFlags));
}

// In loaded code, or in register-level code inside a critical region.
RTSC_CODE bool IsPCInCodeOrRegion(uint32_t pc) {
  if (InLoadedCode(pc)) return true;
  if (!InAssemblyCode(pc)) return false;
  const CSEntry *entry = RTSC_SearchCSTable(pc);
  // The lookup may return null, and the range is checked here as well rather than left to the
  // lookup. The range is half open: a pc equal to end has already left the region.
  return entry != nullptr && pc >= entry->start && pc < entry->end;
}

RTSC_CODE uint32_t SavedGrainStackPointer(void) {
  return ReadFs(TLS_SLOT_OFFSET(TLS_INDEX_TOS));
}

RTSC_CODE void *CurrentGrain(void) {
  return reinterpret_cast<void *>(ReadFs(TLS_SLOT_OFFSET(TLS_INDEX_GCB)));
}
}  // namespace

// A processor or system exception that the trap handler does not handle.
RTSC_CODE void RTSC_StopForeignReport(EXCEPTION_RECORD *record, CONTEXT *context, uint32_t onGrainStack) {
  RTSC_Print(kHeader);
  RTSC_Print(" Foreign Exception ");
  RTSC_PrintExceptionName(record->ExceptionCode);
  RTSC_Print("\n");
  RTSC_printf("Program counter = %x\n", static_cast<uint32_t>(context->Eip));
  RTSC_StopPrintLocation(context->Eip);
  PrintContextRegisters(context);
  // Off the grain stack, the context's ESP belongs to the native stack, so the grain's frames must
  // be found through the saved pointer. On the grain stack, the context registers lead to them
  // directly.
  if (!onGrainStack) {
    RTSC_StopPrintNativeStackPCs(reinterpret_cast<const uint32_t *>(context->Esp));
    uint32_t g = SavedGrainStackPointer();
    // Only a saved grain stack pointer that lies in grain memory is followed.
    if (g != 0 && RTSC_IsDynamicDataAddress(g) && RTSC_IsReportReadable(g, 4)) {
      RTSC_StopPrintStackTopPCs(reinterpret_cast<const uint32_t *>(g));
      Backtrace(*reinterpret_cast<void **>(g), CurrentGrain());
    }
  } else {
    // With the PC in loaded code or a critical region, the ten-word scan shows each compiled
    // return PC it meets. Elsewhere the other scan prints the runtime-system PCs up to the first
    // compiled one.
    if (IsPCInCodeOrRegion(context->Eip))
      RTSC_StopPrintCompiledReturnPCs(reinterpret_cast<const uint32_t *>(context->Esp));
    else
      RTSC_StopPrintStackTopPCs(reinterpret_cast<const uint32_t *>(context->Esp));
    // EBP is taken as the activation record and EBX as the grain, which holds only for a context
    // captured on a grain stack.
    Backtrace(reinterpret_cast<void *>(context->Ebp), reinterpret_cast<void *>(context->Ebx));
  }
  RTSC_Exit(gExitStatus);
}

// A fault while a stop is in progress: one short report, no second stop.
RTSC_CODE void RTSC_StopTerminationFault(CONTEXT *context) {
  while (__atomic_exchange_n(&gTerminationFaultLock, 0, __ATOMIC_ACQUIRE) == 0) __builtin_ia32_pause();
  // The lock is held from here to the store of -1, so reports of several faulting threads do not
  // mix. Zero means held: an exchange that returns nonzero has found it free and taken it.
  RTSC_Print(kInternalFailure);
  RTSC_Print("Fault in termination logic\n");
  PrintContextRegisters(context);
  // Released before the exit calls, since a thread that ended while holding it would leave other
  // faulting threads spinning.
  __atomic_store_n(&gTerminationFaultLock, -1, __ATOMIC_RELEASE);
  // Only the worker that owns the fatal stop ends the process. Another thread that faults ends
  // just itself, so the owner can finish its report.
  if (RTSC_CurrentWorkerNumber() == gFatalStopOwner) RTSC_Exit(17);
  RTSC_ExitThread(17);
}

// header = the RTSStringHeader that the name routine filled; coreRan: the stop core already
// ran and holds the console.
RTSC_CODE void RTSC_StopUnhandledExceptionReport(const uint32_t *header, uint32_t coreRan) {
  if (!coreRan)
    RTSC_MIRVALDOThread_ConsoleLockStream();   // ends this thread during a stop
  else
    RTSC_wprintf(L"%ls", RTSMsgStartEndDisaster);
  RTSC_Print(kHeader);
  RTSC_Print("Unhandled exception:\n");
  // header[0] is the length in 16-bit characters and header[1] the address of the first. The
  // length alone bounds the loop, so no terminator is needed and an empty name prints a bare
  // newline.
  auto units = reinterpret_cast<const uint16_t *>(header[1]);
  for (uint32_t i = 0; i < header[0]; i++) RTSC_PutWideChar(units[i]);
  RTSC_Print("\n");
  // The console is already held by this thread, so no other worker can be stopped while holding
  // it. If the core ran, the workers have been stopped before.
  if (!coreRan) RTSStopAllWorkers();
  uint32_t n = FirstExceptionRecord.count;
  // The count is clamped to the array's capacity before it is used as a bound, so a larger count
  // cannot lead the loop past pcs.
  if (n > FIRST_EXCEPTION_MAX_PCS) n = FIRST_EXCEPTION_MAX_PCS;
  // The last counted entry is left out: n = 3 prints pcs[0] and pcs[1]. Writing i + 1 < n rather
  // than i < n - 1 matters for n = 0, where the unsigned subtraction would wrap to a huge bound.
  for (uint32_t i = 0; i + 1 < n; i++) RTSC_StopPrintLocation(FirstExceptionRecord.pcs[i]);
  RTSC_Print("Backtrace Complete.\n");
  RTSC_Exit(gExitStatus);
}

// top: [0] the caller's ebp, [1] its return address.
RTSC_CODE void RTSC_StopCallableBacktrace(const uint32_t *top, void *record, void *grain) {
  // This report returns to its caller, so the console lock must be paired with the unlock at the
  // end; the program runs on afterwards.
  RTSC_MIRVALDOThread_ConsoleLockStream();
  RTSC_Print("\n*** Backtrace Start:\n");
  RTSC_printf("Program counter = %x\n", top[1]);
  RTSC_StopPrintLocation(top[1]);
  // Starts past the saved ebp and the return address. Since the scan ends at its first loaded-code
  // word, a return address in loaded code would otherwise be printed twice and hide what follows.
  RTSC_StopPrintStackTopPCs(top + 2);
  Backtrace(record, grain);
  RTSC_MIRVALDOThread_ConsoleUnlockStream();
}

// The end of an application-error report; a status of 14, 16 or 17 that the stop stored stays.
RTSC_CODE void RTSC_StopTerminateReport(uint32_t pc, const uint32_t *scan, void *record, void *grain) {
  RTSC_StopPrintLocation(pc);
  // A status of 0 becomes 15, for example, while 16 is kept. This must come before RTSC_Exit,
  // which passes the stored value on.
  if (gExitStatus != 14 && gExitStatus != 16 && gExitStatus != 17) gExitStatus = 15;
  RTSC_StopPrintStackTopPCs(scan);
  Backtrace(record, grain);
  RTSC_Exit(gExitStatus);
}

RTSC_CODE void RTSC_StopStringIndexReport(uint32_t pc, uint32_t value, uint32_t length, const uint32_t *scan,
                                          void *record, void *grain) {
  RTSC_Print(kHeader);
  RTSC_printf("Attempt to access character %u in string of length %u.\n", value, length);
  // Does not return: it adds the location, the scan and the backtrace, settles the status and
  // exits.
  RTSC_StopTerminateReport(pc, scan, record, grain);
}

// Returns a full 32-bit 0 or 1. A bool result defines only the low byte of eax, so a
// register-level caller testing the whole register could misread it.
RTSC_CODE uint32_t RTSC_StopIsPCInCodeOrRegion(uint32_t pc) { return IsPCInCodeOrRegion(pc) ? 1 : 0; }
