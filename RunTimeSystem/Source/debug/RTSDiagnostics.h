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

// Code categories.
#define RTS_CODE_TYPE_COUNT 107
#define PC_TO_RTSC_RECORDS 18
#define PC_INDEX_RECORD_SIZE 12
#define CODE_TYPE_UNCLASSIFIABLE 0
#define CODE_TYPE_NONEXECUTABLE 2

#ifndef __ASSEMBLER__
#include <cstdint>
#include "grains/RTSGrains.h"

extern "C" {
// The memory-tracking and profile reports, the debugger link and its clean-up.
void RTSC_PrintNewCallers(void);
void RTSC_PrintFreeCallers(void);
void WriteStackTraceProfile(void);
unsigned long __stdcall DebuggerThread(void *);
void CleanupDebugSupport(void);
// Debuggee mode from the environment (see the debugger link), and whether an address holds a
// breakpoint of the debugger.
void RTSC_EnterDebuggeeMode(void);
bool DbgIsBreakpointAddress(uint32_t address);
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

struct PCIndexRecord {
  uint32_t start;
  uint32_t end;              // exclusive
  uint32_t category;
};
extern PCIndexRecord PCtoRTSASMIndexTable[];
extern const uint32_t PCtoRTSASMIndexCount;
extern PCIndexRecord PCtoRTSCIndexTable[PC_TO_RTSC_RECORDS];

// The category of a register-level PC in the sorted table, 0 when no record holds it.
uint32_t RTSC_ClassifyAsmPC(uint32_t pc);
// The same search over any sorted table of count records.
uint32_t RTSC_LookupPCCategory(const PCIndexRecord *table, uint32_t count, uint32_t pc);
void RTSC_SortPCTable(PCIndexRecord *table, uint32_t count);
}
#endif
