// Diagnostic printing: program counter to source position, function names, Windows exception
// names, activation-record backtraces, semaphore dumps, and the code categories of the
// run-time system's own code.  Usable from .S (the macros) and C++.
//
// The printers write to standard output and take no console lock: the caller holds the console.
#pragma once

// Location word: file << 16 | line.  File values from LOCATION_CODE_FIRST up name code ranges.
#define LOCATION_FILE_SHIFT 16
#define LOCATION_CODE_FIRST 0xFFF0
#define LOCATION_UNCLASSIFIABLE 0xFFF0
#define LOCATION_DYNAMIC_DATA 0xFFFA
#define LOCATION_UNUSED_BOTTOM 0xFFFB
#define LOCATION_RTS_ASM 0xFFFC
#define LOCATION_RTS_C 0xFFFD
#define LOCATION_RTS_FOREIGN 0xFFFE
#define LOCATION_UNUSED_TOP 0xFFFF

// The next-line word of RTSPCToLocation: a line, or one of these markers.
#define NEXT_LINE_OTHER_FILE 0             /* last entry of its file or of the table */
#define NEXT_LINE_FIRST_ENTRY 0xFFFFFFFF   /* the first entry of the table */

// Addresses below and above these are never dynamic data.
#define DYNAMIC_DATA_LOWEST 0x20000
#define DYNAMIC_DATA_ABOVE 0xFFFE0000

#include "debug/RTSCodeCategories.h"

// Keys of the profile tree: compiled code has its location word, the rest a code range in the
// high half and a category, a foreign-function number or 0 in the low half.
#define PROFILE_KEY_RTS_ASM (LOCATION_RTS_ASM << LOCATION_FILE_SHIFT)
#define PROFILE_KEY_RTS_C (LOCATION_RTS_C << LOCATION_FILE_SHIFT)
#define PROFILE_KEY_FOREIGN (LOCATION_RTS_FOREIGN << LOCATION_FILE_SHIFT)
#define PROFILE_KEY_NO_FRAME (LOCATION_UNUSED_TOP << LOCATION_FILE_SHIFT)
// The class of a PC in a region whose flags are 0.
#define PROFILE_CLASS_UNFLAGGED_REGION 10

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>
#include "grains/RTSGrains.h"

extern "C" {
// The profile report, the debugger link and its clean-up.
void WriteStackTraceProfile(void);
unsigned long __stdcall DebuggerThread(void *);
void CleanupDebugSupport(void);
// Debuggee mode from the environment (see the debugger link), and whether an address holds a
// breakpoint of the debugger.
void RTSC_EnterDebuggeeMode(void);
bool DbgIsBreakpointAddress(uint32_t address);
// A flush of a pipe that its reader may have left, given a few seconds (error: why it failed).
bool RTSC_BoundedFlush(void *handle, unsigned long *error);
// The debugger host: foreign functions that start a debuggee and drive it.
void StartDebuggee(const wchar_t *commandLine);
void SetDataPipeEvents(void *ready, void *command, void *taken, void *notification);
void TestGetNextUserCommand(void);
void RTSVersion(uint32_t *version);
// The threads a debuggee command line makes: its workers (-p of 1 to 16, else ownWorkers) and
// whether it has a clock tick (not under -t0).
void RTSC_ScanDebuggeeOptions(const wchar_t *commandLine, uint32_t ownWorkers, uint32_t *expectedWorkers,
                              int32_t *clockTickExpected);
// The command line with its first token, the program, in quotes (unless quoted already);
// returns the units written, 0 when capacity is too small.
size_t RTSC_QuoteProgramName(const wchar_t *commandLine, wchar_t *out, size_t capacity);
void RTSC_CheckCodeCategoryTables(void);

// Register-level locators.
//   RTSPCToLocation: eax = PC; out ecx = location word, edx = next-line word.  Nothing else changes.
//   RTSIsDynamicDataAddress: eax = address; carry set when dynamic.  Every register kept.
void RTSPCToLocation(void);
void RTSIsDynamicDataAddress(void);

// The same from ordinary functions.
uint32_t RTSC_PCToLocation(uint32_t pc, uint32_t *next);
int RTSC_IsDynamicDataAddress(uint32_t address);

// Code ranges.  Loaded code: [gLoadedCodeStart, gLoadedCodeEnd).
int RTSC_IsLoadedCodePC(uint32_t pc);
int RTSC_IsRegisterLevelPC(uint32_t pc);   // [RTSAsmCodeStart, RTSAsmCodeEnd)
int RTSC_IsRTSCCodePC(uint32_t pc);        // [RTSCCodeStart, RTSCCodeEnd)
void RTSAsmCodeStart(void);                // markers, never called
void RTSAsmCodeEnd(void);

// Whether a report may read [address, address + bytes): memory of a grain, that is dynamic
// data, the main grain's stack block, the loaded code or the calling thread's own Windows stack,
// and committed and readable there.
int RTSC_IsReportReadable(uint32_t address, uint32_t bytes);

// Printers.
void RTSC_PrintSourceFile(uint32_t file);
void RTSC_PrintLinesAndFile(uint32_t location, uint32_t next);
uint32_t RTSC_PrintPCLines(uint32_t pc, int ranges);
void RTSC_PrintPCLocation(uint32_t pc);
void RTSC_PrintFunctionName(uint32_t pc);
void RTSC_PrintFunctionNameText(const uint16_t *name);   // {u16 count, count UTF-16 units}
void RTSC_PrintExceptionName(uint32_t code);
void RTSC_Backtrace(uint32_t record, uint32_t grain);
void RTSC_PrintSemaphoreWaiters(uint32_t semaphore);
void RTSC_PrintLiveSemaphores(void);

// Compiled function starts (0 = not found), from the activation-record entry and exit sequences.
uint32_t RTSFindFunctionStart(uint32_t pc);
int RTSIsAREntryCode(uint32_t address);
int RTSIsARExitCode(uint32_t address);

// Code categories.
struct RTSRoutineDescriptionRecord {
  uint32_t index;            // an RTSCodeType, equal to the record's position
  const wchar_t *name;
};
extern RTSRoutineDescriptionRecord RTSRoutineDescription[RTS_CODE_TYPE_COUNT];

extern PCIndexRecord PCtoRTSASMIndexTable[];
extern const uint32_t PCtoRTSASMIndexCount;
extern PCIndexRecord PCtoRTSCIndexTable[PC_TO_RTSC_RECORDS];

// The stack-trace profiler.  The tree's nodes: a node's children form a binary tree by key
// while samples are taken, by count once aggregated.
struct ProfileTreeNode {
  ProfileTreeNode *parent;
  ProfileTreeNode *firstChild;
  uint32_t pc;
  uint32_t key;
  uint32_t count;            // saturates at 0xFFFFFFFF
  ProfileTreeNode *left;     // smaller key, or count at or below this node's
  ProfileTreeNode *right;
  uint32_t reserved;
};
static_assert(sizeof(ProfileTreeNode) == 32 && offsetof(ProfileTreeNode, key) == 12 &&
              offsetof(ProfileTreeNode, count) == 16 && offsetof(ProfileTreeNode, right) == 24);
extern ProfileTreeNode gProfileRoot;
extern ProfileTreeNode *gProfileNodeNext, *gProfileNodeLimit;
// The most compiled frames one sample walks; a deeper stack is not sampled.
constexpr uint32_t kMaxProfileDepth = 1u << 16;

// What the clock tick read of a suspended worker.
struct ProfileSample {
  uint32_t pc, esp, ebp;
  uint32_t saved;                  // the saved grain stack pointer (thread-local slot 61)
  uint32_t stackBase, stackLimit;  // the worker's native stack
  int32_t activity;                // its gActivityCode
};

// The class word of a PC for the samplers: the flags of the region that holds it (10 for flags
// 0), 0 outside every region.
uint32_t RTSClassifyPCRegion(uint32_t pc);
// Whether the PC lies in a whole area outside the regions inside it.
int RTSIsPCInCriticalRegion(uint32_t pc);
uint32_t ClassifyPC(uint32_t pc);
uint32_t LookupCRoutineCategory(uint32_t pc);
uint32_t RTSProfileKeyRTSAsm(uint32_t pc);
uint32_t RTSProfileKeyRTSC(uint32_t pc);

// The tree.  Each returns 0 when the walk failed or no node could be had.
ProfileTreeNode *RTSProfileNewTreeNode(void);
ProfileTreeNode *RTSProfileTreeInsert(ProfileTreeNode *parent, uint32_t key, uint32_t pc);
void RTSProfileCountHit(ProfileTreeNode *node);
ProfileTreeNode *RTSProfileInsertPath(uint32_t pc, uint32_t record);
ProfileTreeNode *RTSProfileFindCompiledCaller(uint32_t sp, uint32_t record);

// The samplers: each counts a hit on the leaf it returns.
ProfileTreeNode *RTSProfileSampleCompiled(const ProfileSample *s);
ProfileTreeNode *RTSProfileSampleCompiledInRegion(const ProfileSample *s);
ProfileTreeNode *RTSProfileSampleRTSC(const ProfileSample *s);
ProfileTreeNode *RTSProfileSampleForeignCall(const ProfileSample *s);
ProfileTreeNode *RTSProfileSampleRTSAsm(const ProfileSample *s);
ProfileTreeNode *RTSProfileSampleRTSAsmStack(const ProfileSample *s);
ProfileTreeNode *RTSProfileSampleRTSAsmRegion(const ProfileSample *s);
ProfileTreeNode *RTSProfileSampleAtRoot(const ProfileSample *s);
// The clock tick's two ways in: a worker it may interrupt, and one inside a foreign call.
ProfileTreeNode *RTSC_ProfileSampleWorker(const ProfileSample *s);
ProfileTreeNode *RTSC_ProfileSampleForeign(const ProfileSample *s);

// The end of the run: counts summed up the tree, and the profile file's name.
void AggregateStackTraceCounts(void);
void RTSC_ProfileFileName(const wchar_t *objectName, wchar_t *out, uint32_t units);

// The category of a register-level PC in the sorted table, 0 when no record holds it.
uint32_t RTSC_ClassifyAsmPC(uint32_t pc);
// The same search over any sorted table of count records.
uint32_t RTSC_LookupPCCategory(const PCIndexRecord *table, uint32_t count, uint32_t pc);
void RTSC_SortPCTable(PCIndexRecord *table, uint32_t count);

// Switches: the depth of a backtrace, and debuggee mode (the debugger link).
extern int32_t BacktraceCount;
extern int32_t gDebuggeeMode;
}
#endif
