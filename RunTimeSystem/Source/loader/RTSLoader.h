// The object loader and linker: what the rest of the run-time system reads once the program has
// been linked.  C linkage, so the register-level routines reach the globals as _name.
#pragma once
#include <cstdint>
#include "RTSLoaderLayout.h"

extern "C" {
// The code area: the loaded image and the growth of the merged tables.
extern uint32_t gCodeBase;
extern uint32_t gLoadedCodeStart, gLoadedCodeEnd;
extern uint32_t gLoadOffset;

// What the descriptor names.
extern uint32_t gProgramEntry;

// The bound address of every name of RTSRoutineNames.def, in list order.
extern const uint32_t RTSRoutineAddresses[], RTSRoutineAddressesEnd[];
extern uint32_t gLineTable, gFileNameTable;

// The merged tables and their search parameters.
extern TableSearchParameters gCSTable, gEHTable;

// Link state.
extern int32_t gLinkResult;
extern int32_t gObjectTextIsUTF16;
constexpr int kSymbolNameUnits = 256;
extern wchar_t gSymbolNameBuffer[kSymbolNameUnits + 1];
constexpr int kObjectFullPathUnits = 260;
extern wchar_t gObjectFullPath[kObjectFullPathUnits];

// The routine table.
struct RTSSymbolEntry {
  RTSSymbolEntry *next;
  const wchar_t *name;
  uint32_t address;
};
constexpr int kRTSSymbolBuckets = 503;
constexpr int kRTSRoutineNameCount = 452;
extern RTSSymbolEntry *RTSSymbolTable[kRTSSymbolBuckets];

void LinkLoadObjectFile();
void RegisterRTSSymbols();
uint32_t HashSymbolName(const wchar_t *name);
bool LookupRTSSymbol(uint32_t *address);
uint32_t CeilLog2(uint32_t n);
void PrintSymbolName();

// Readers.  The length is the text's length in bytes; the readers never read past it.
uint32_t FindCodeSizeAnsi(const uint8_t *text, uint32_t bytes);
uint32_t FindCodeSizeUnicode(const uint8_t *text, uint32_t bytes);
void LoadObjectTextAnsi(const uint8_t *text, uint32_t bytes);
void LoadObjectTextUnicode(const uint8_t *text, uint32_t bytes);

// Steps after the reader.
void RTSC_AddRTSStartEndEHEntries();
void MergeCSTables(uint32_t newStart);
void SortCSTable(CSEntry *first, CSEntry *last);   // first to last inclusive
bool CheckRTSEHTable();
void MergeEHTables();
void CheckAllocatorClones();

// Searches: the entry whose key is the greatest at or below the key.  A key below every start of
// CS_Table yields an entry that contains nothing (start 0, end 0).  Register-level code calls
// RTSSearchCSTable / RTSSearchEHTable with the key in ecx and gets the entry's address in eax;
// only edx changes.
const CSEntry *RTSC_SearchCSTable(uint32_t key);
const EHEntry *RTSC_SearchEHTable(uint32_t key);

// The run-time system's own tables, collected from the declarations of RTSTables.inc.
extern const CSEntry RTSOwnCSTableStart[], RTSOwnCSTableEnd[];
extern const EHEntry RTSOwnEHTableStart[], RTSOwnEHTableEnd[];

// File-name index of the loaded program: one pointer per FileNameTable record, and the number
// of line-table entries.  Built once the program is placed; 0 when the tables are damaged.
extern const uint16_t **gSourceFileNames;
extern uint32_t gSourceFileCount;
extern uint32_t gLineTableCount;
int RTSC_BuildSourceFileIndex(uint32_t lineTable, uint32_t fileNameTable, uint32_t codeStart,
                              uint32_t codeEnd);

// The object file's name, the loader's trace and echo switches (-Dl, -De), and what the
// routine table binds: the start-up thread's x87 environment (28 bytes) and the profiling
// switch (1 under -Dp).
constexpr int kObjectFileNameUnits = 272;
extern wchar_t gObjectFileName[kObjectFileNameUnits];
extern uint32_t gLoaderTraceMask, gLoaderEchoStart;
extern int32_t gLoaderTraceGiven, gLoaderEchoGiven;
extern uint8_t RTSFPUStandardEnvironment[28];
extern uint8_t RTSEnableProfileCodeFlag;
}

// Byte sizes of the run-time system's own tables and the code area's reserve for them.
uint32_t RTSOwnCSTableBytes();
uint32_t RTSOwnEHTableBytes();
uint32_t CSTableGrowthBytes();     // own EH bytes rounded up to 16, plus own CS bytes
uint32_t CodeAreaReserveBytes();   // alignment slack plus CSTableGrowthBytes()

// Steps 8 to 15 of the link on an object text already in memory (the driver maps the file).
void LinkLoadObjectText(const uint8_t *text, uint32_t bytes);
// Step 14 and the table steps.
void LinkTables();

// Every stop of the loader ends here.  A test build may divert it (the hook must not return).
extern void (*gLoaderExitHook)(uint32_t status);
[[noreturn]] void LoaderExit(uint32_t status);
// The allocation of the code area, so that a test can release it.
extern void *gCodeAreaAllocation;
// Where a test wants the code area (null: anywhere).
extern void *gCodeAreaRequestedAddress;
extern uint32_t gCodeAreaBytes;
