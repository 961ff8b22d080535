// The code categories of the run-time system's own code: the category names, the lookup and sort
// of the program-counter tables (RTSAsmCodeCategories.S, RTSCCodeCategoryTable.cpp) and the
// start-up checks that the profiler relies on.
#include <cstdint>

#include "RTSCCode.h"
#include "RTSConsole.h"
#include "debug/RTSDiagnostics.h"


// A stretch whose end is 0 reaches to the start of the next stretch once the table is sorted:
// the routine's end has no label of its own.
#define OPEN_END 0u

extern "C" {

// A category number serves directly as the subscript here, so a record's position matters as much
// as its index field. A new category needs RTS_CODE_TYPE_COUNT raised with it, and inserting in
// the middle would shift the numbers that the header's CODE_TYPE_ constants name.
RTSRoutineDescriptionRecord RTSRoutineDescription[RTS_CODE_TYPE_COUNT] = {
    {0, L"Unclassifiable code"},
    {1, L"Dead code"},
    {2, L"Nonexecutable code"},
    {3, L"Missing Entry!!"},
    {4, L"Unclassifiable RTS ASM code"},
    {5, L"Exception Handling"},
    {6, L"Impossible (DONOTABORT)"},
    {7, L"RTS Foreign Code"},
    {8, L"Exit"},
    {9, L"Sleep"},
    {10, L"Console Printing"},
    {11, L"Call main()"},
    {12, L"Get ready granule"},
    {13, L"Try to steal a granule"},
    {14, L"Spin waiting for new work"},
    {15, L"Sleep waiting for new work"},
    {16, L"Context switch"},
    {17, L"Initialization"},
    {18, L"Termination"},
    {19, L"Backtrace computation"},
    {20, L"Foreign function support"},
    {21, L"Micro/Nanosecond clock"},
    {22, L"Random-value computation"},
    {23, L"Unicode support"},
    {24, L"Logarithm/Exponentiation"},
    {25, L"Square Root"},
    {26, L"Block Move"},
    {27, L"Block Compare"},
    {28, L"Substring support"},
    {29, L"String Append/Concatenate"},
    {30, L"String Find"},
    {31, L"String Manipulation"},
    {32, L"Dynamic array support"},
    {33, L"Internal memory management"},
    {34, L"Newpool"},
    {35, L"Releasepool"},
    {36, L"Pool management support"},
    {37, L"New"},
    {38, L"Free"},
    {39, L"Raise exception"},
    {40, L"Exception handling"},
    {41, L"Acknowledge exception"},
    {42, L"Abort grain"},
    {43, L"Abort exception handling"},
    {44, L"DelayAbort handling"},
    {45, L"Delay abort exit"},
    {46, L"Async abort at delay abort exit"},
    {47, L"Asynch abort handling"},
    {48, L"Parallel grain fork"},
    {49, L"Parallel grain die"},
    {50, L"Partial order grain fork"},
    {51, L"Partial order grain die"},
    {52, L"Dynamic granule fork"},
    {53, L"Dynamic granule die"},
    {54, L"Grain attach"},
    {55, L"Grain detach"},
    {56, L"Grain spawn"},
    {57, L"Grain doom"},
    {58, L"Grain inspect"},
    {59, L"Grain suspend"},
    {60, L"Grain resume"},
    {61, L"Grain trywait"},
    {62, L"Grain wait"},
    {63, L"Event Trywait"},
    {64, L"Event wait"},
    {65, L"Event support"},
    {66, L"Event signal"},
    {67, L"Team initialization"},
    {68, L"Team destroy"},
    {69, L"Team inspect"},
    {70, L"Team draft"},
    {71, L"Team recruit"},
    {72, L"Team reset"},
    {73, L"Team abort"},
    {74, L"Team discharge"},
    {75, L"Team event trywait"},
    {76, L"Team event wait"},
    {77, L"Team operation support"},
    {78, L"Semaphore initialize"},
    {79, L"Semaphore lock"},
    {80, L"Semaphore unlock"},
    {81, L"Semaphore trylock"},
    {82, L"Semaphore resources"},
    {83, L"Semaphore addresources"},
    {84, L"Semaphore removeresources"},
    {85, L"Semaphore reset"},
    {86, L"Semaphore destroy"},
    {87, L"HGSet4 New"},
    {88, L"HGSet4 Initialize"},
    {89, L"HGSet4 Insert"},
    {90, L"HGSet4 Member"},
    {91, L"HGSet4 Delete"},
    {92, L"HGSet4 Size"},
    {93, L"HGSet4 Choose"},
    {94, L"HGSet4 Destroy"},
    {95, L"HGSet4 Free"},
    {96, L"HGSet4 Enumeration"},
    {97, L"HG Node New"},
    {98, L"HG Node Free"},
    {99, L"HG Node Set/Get Float"},
    {100, L"Primitive PUT text"},
    {101, L"Error reporting"},
    {102, L"Miscellaneous compiler support"},
    {103, L"Debugging and testing support"},
    {104, L"Pool management/Exception handling/..."},
    {105, L"RTS Data!!"},
    {106, L"Program abort"},
};

// PCtoRTSASMIndexTable and its count are in RTSAsmCodeCategories.S.

// PCtoRTSCIndexTable is in RTSCCodeCategoryTable.cpp.

RTSC_CODE uint32_t RTSC_LookupPCCategory(const PCIndexRecord *table, uint32_t count, uint32_t pc) {
  // Binary search for the last record whose start is not above pc. The table must be sorted and
  // hold at least one record, since table[lo] is read even when the loop never runs. With starts
  // 10, 20, 30, 40 and pc 25, mid goes 2, 1, 1: hi drops to 2, lo rises to 1, and record 1 is
  // chosen.
  uint32_t lo = 0, hi = count, mid = count / 2;
  while (mid != lo) {
    if (pc >= table[mid].start)
      lo = mid;
    else
      hi = mid;
    // Rounding down makes mid equal lo once hi is lo + 1, which ends the loop.
    mid = (lo + hi) / 2;
  }
  const PCIndexRecord &r = table[lo];
  // The search looks at starts alone, so the end is tested here: a pc before the first stretch or
  // in a gap between two is unclassifiable. The start test matters only for record 0, which is
  // chosen even when pc lies below it.
  return r.start <= pc && pc < r.end ? r.category : CODE_TYPE_UNCLASSIFIABLE;
}

RTSC_CODE uint32_t RTSC_ClassifyAsmPC(uint32_t pc) {
  return RTSC_LookupPCCategory(PCtoRTSASMIndexTable, PCtoRTSASMIndexCount, pc);
}

// Insertion sort by start (the tables are short and sorted once), then open ends close on the
// next start.
void RTSC_SortPCTable(PCIndexRecord *table, uint32_t count) {
  for (uint32_t i = 1; i < count; i++) {
    // The copy is needed because the shifting below overwrites table[i].
    PCIndexRecord r = table[i];
    uint32_t j = i;
    // The strict comparison keeps records with equal starts in their table order.
    for (; j > 0 && table[j - 1].start > r.start; j--) table[j] = table[j - 1];
    table[j] = r;
  }
  // This must follow the sort, as only then is the next record the next address. The last record
  // has no successor, so an open end there stays 0 and the lookup never matches it.
  for (uint32_t i = 0; i + 1 < count; i++)
    if (table[i].end == OPEN_END) table[i].end = table[i + 1].start;
}

}  // extern "C"

namespace {

// The table checks let the run go on, so only the description check takes the disaster lock.
void FailureLine(bool disaster, const char *format, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
  // The lock is not released here; the caller that asks for it goes on to RTSC_Exit.
  if (disaster) RTSC_MIRVALDOThread_ConsoleLockStreamDisaster();
  RTSC_printf("\nRTS: *** Internal Failure: ");
  RTSC_printf(format, a, b, c, d);
}

// Each record carries its own index.
void CheckRTSRoutineDescriptionTable() {
  bool bad = false;
  for (uint32_t i = 0; i < RTS_CODE_TYPE_COUNT; i++) {
    // Catches a left-out row too: without row 40, position 40 would hold index 41 and so on, and
    // the zero-filled last record would hold 0 instead of 106.
    if (RTSRoutineDescription[i].index != i) {
      FailureLine(true, "Bad RTSRoutineDescription table at index %u\n", i);
      bad = true;
    }
  }
  // Exits only after the whole loop, so that every misplaced record is reported first.
  if (bad) RTSC_Exit(17);
}

// A start that is a relative jump stands for the jump's target.
void AdjustPCtoRTSCIndexTable() {
  // The last record is left out because its start is expected to be the 0xFFFFFFFF end mark, not
  // readable code; record 0 is left out because the body reaches back to i - 1.
  for (uint32_t i = PC_TO_RTSC_RECORDS - 2; i >= 1; i--) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(PCtoRTSCIndexTable[i].start);
    if (*p != 0xE9) continue;
    // The displacement counts from the end of the five-byte jump: start 0x401000 with displacement
    // 0x20 gives 0x401025. Backward jumps work through unsigned wrap-around, so 0xFFFFFFF0 gives
    // 0x400FF5.
    uint32_t target = PCtoRTSCIndexTable[i].start + 5 + *reinterpret_cast<const uint32_t *>(p + 1);
    // An explicit end of the preceding record moves along with this start; an open one stays open
    // for the sort to close.
    if (PCtoRTSCIndexTable[i - 1].end != OPEN_END) PCtoRTSCIndexTable[i - 1].end = target;
    PCtoRTSCIndexTable[i].start = target;
    RTSC_printf("AdjustPCtoRTSCIndexTable triggered");
  }
}

void CheckPCtoRTSCIndexTable() {
  const PCIndexRecord *t = PCtoRTSCIndexTable;
  for (uint32_t i = 0; i + 1 < PC_TO_RTSC_RECORDS; i++)
    if (!(t[i].start < t[i].end && t[i].end <= t[i + 1].start))
      FailureLine(false, "Bad PCtoRTSCIndexTable entry at index %u: %x %x %x\n", i, t[i].start, t[i].end, t[i + 1].start);
  const PCIndexRecord &last = t[PC_TO_RTSC_RECORDS - 1];
  // The end mark is the largest start, so sorting puts it last, where it also closes an open
  // stretch before it.
  if (last.start != 0xFFFFFFFF)
    FailureLine(false, "Bad PCtoRTSCIndexTable entry at index %u: %x %x %x\n", PC_TO_RTSC_RECORDS - 1, last.start, last.end,
                0);
}

void CheckPCtoRTSASMIndexTable() {
  const PCIndexRecord *t = PCtoRTSASMIndexTable;
  for (uint32_t i = 0; i + 1 < PCtoRTSASMIndexCount; i++) {
    // End marks may fill several places at the end of this table and have no stretch to check.
    if (t[i].start == 0xFFFFFFFF) continue;
    uint32_t next = t[i + 1].start;
    // Rounding the end up to a multiple of 64 allows for alignment padding. An end of 0x1010
    // rounds to 0x1040, so a next start of 0x1040 passes and 0x1050 is reported as a gap. The
    // distance to an end mark is not a gap.
    if (!(t[i].start < t[i].end && t[i].end <= next))
      FailureLine(false, "Bad PCtoRTSASMIndexTable entry at index %u: %x %x %x\n", i, t[i].start, t[i].end, next);
    else if (next != 0xFFFFFFFF && ((t[i].end + 63) & ~63u) < next)
      FailureLine(false, "Bad PCtoRTSASMIndexTable entry gap at index %u: %x %x %x\n", i, t[i].start, t[i].end, next);
  }
}

}  // namespace

// Start-up, after the link, under option -Dp.
extern "C" void RTSC_CheckCodeCategoryTables(void) {
  CheckRTSRoutineDescriptionTable();
  // Must precede the sort: it pairs records by their written order, and the changed starts decide
  // both the sorted order and where open ends close.
  AdjustPCtoRTSCIndexTable();
  RTSC_SortPCTable(PCtoRTSCIndexTable, PC_TO_RTSC_RECORDS);
  CheckPCtoRTSCIndexTable();
  RTSC_SortPCTable(PCtoRTSASMIndexTable, PCtoRTSASMIndexCount);
  CheckPCtoRTSASMIndexTable();
}
