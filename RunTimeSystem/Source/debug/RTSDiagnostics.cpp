// The diagnostic printers: program counters as source positions, function names, exception
// names, activation-record backtraces and the semaphore dumps.  They run in fatal stops while a
// grain is current, so they lie in the RTSCCode region.  The caller holds the console.
#include "debug/RTSDiagnostics.h"

#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "RTSCCode.h"
#include "RTSConsole.h"
#include "RTSRecords.h"
#include "RTSStatistics.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemory.h"

extern "C" {
// Upper bound on the records that RTSC_Backtrace visits. It is read as unsigned there, so 0
// suppresses the backtrace together with its heading, and -1 becomes 4294967295, in effect no
// bound.
int32_t BacktraceCount = 100;
}


// The lock word is held at 0 and free at SEM_LOCK_FREE. The waiters form a chain that leads back
// to the record: the walk ends at the node whose address equals the semaphore's own, so with no
// waiters first points at the record itself.
struct SemaphoreRecord {
  volatile int32_t lock;
  uint32_t available;
  WaitNode *first;
  WaitNode *last;
};
// One node of the list that starts in gLiveSemaphoreList and ends with SEMTRACK_END. The last
// three fields hold program counters, which are turned into source positions only when printed.
struct SemaphoreTrackingRecord {
  SemaphoreTrackingRecord *next;
  SemaphoreRecord *semaphore;
  uint32_t initialized;
  uint32_t lastUnlock;
  uint32_t lastLock;
};
// These checks tie both layouts to the shared offset constants, so moving or resizing a field
// stops the build instead of making the dumps read the wrong words.
static_assert(sizeof(SemaphoreRecord) == SEMAPHORE_RECORD_SIZE);
static_assert(offsetof(SemaphoreRecord, lock) == SEM_LOCK);
static_assert(offsetof(SemaphoreRecord, available) == SEM_AVAILABLE);
static_assert(offsetof(SemaphoreRecord, first) == SEM_FIRST);
static_assert(offsetof(SemaphoreRecord, last) == SEM_LAST);
static_assert(offsetof(SemaphoreTrackingRecord, next) == SEMTRACK_NEXT);
static_assert(offsetof(SemaphoreTrackingRecord, semaphore) == SEMTRACK_SEMAPHORE);
static_assert(offsetof(SemaphoreTrackingRecord, initialized) == SEMTRACK_INITIALIZED);
static_assert(offsetof(SemaphoreTrackingRecord, lastUnlock) == SEMTRACK_LAST_UNLOCK);
static_assert(offsetof(SemaphoreTrackingRecord, lastLock) == SEMTRACK_LAST_LOCK);

namespace {

constexpr uint32_t kLineTableEntryBytes = 8;
static_assert(kLineTableEntryBytes == 2 * sizeof(uint32_t));

// A null result means that the value is no range code and has to be looked up as a source file
// index.
RTSC_CODE const char *CodeRangeText(uint32_t file) {
  switch (file) {
    case LOCATION_UNCLASSIFIABLE: return "PC unclassifiable";
    case LOCATION_DYNAMIC_DATA: return "PC in dynamically allocated data space";
    case LOCATION_UNUSED_BOTTOM: return "PC in unused memory at bottom of address space";
    case LOCATION_RTS_ASM: return "PC in RTS assembler code";
    case LOCATION_RTS_C: return "PC in RTS C code";
    case LOCATION_RTS_FOREIGN: return "PC in RTS Foreign code";
    case LOCATION_UNUSED_TOP: return "PC in unused memory at top of address space";
    default: return nullptr;
  }
}

// The line part: a range only for a real next line that is not the following one.  The two
// markers of the next-line word (last entry of a file, first entry of the table) print one line.
RTSC_CODE void PrintLinePart(uint32_t line, uint32_t next, bool ranges) {
  uint32_t n = next & 0xFFFF;
  bool marker = next == NEXT_LINE_OTHER_FILE || next == NEXT_LINE_FIRST_ENTRY;
  if (ranges && !marker && n != line + 1)
    RTSC_printf("Lines %u-%u ", line, n);
  else
    RTSC_printf("Line %u ", line);
}

// The counted name {u16 count, units} lies wholly inside the loaded code.
RTSC_CODE bool NameInLoadedCode(uint32_t name) {
  // The bounds are tested before the subtraction, which therefore cannot wrap, and two bytes must
  // remain before the count may be read.
  if (name < gLoadedCodeStart || name >= gLoadedCodeEnd || gLoadedCodeEnd - name < 2) return false;
  uint32_t count = *reinterpret_cast<const uint16_t *>(name);
  // Compares the bytes left with the bytes needed instead of forming an end address, which could
  // overflow for a corrupt count. A count of 5 needs 10 bytes after the count word.
  return gLoadedCodeEnd - name - 2 >= 2 * count;
}

RTSC_CODE bool IsSpawnStubReturn(uint32_t pc) {
  // Zero slots are skipped so that a PC of 0 does not pass for a stub return.
  for (uint32_t p : gSpawnStubReturnPoints)
    if (p != 0 && p == pc) return true;
  return false;
}

// The inner call runs first and prints the line part or the raw PC; the file number it returns
// then selects the text that completes the line.
RTSC_CODE void PrintLocationLine(uint32_t pc) {
  RTSC_PrintSourceFile(RTSC_PrintPCLines(pc, 1));
  RTSC_printf("\n");
}

// Takes a lock word whose held value is 0 by exchange; returns the value it held before.
// Waits d pause rounds after each failed try (d = 1, 2d + 1, ...), yielding from 0xFFFF on.
RTSC_CODE int32_t TakeZeroHeldLock(volatile int32_t *word) {
  __atomic_add_fetch(&gMiscellaneousStatistics.acquires, 1, __ATOMIC_RELAXED);
  int32_t value = __atomic_exchange_n(word, 0, __ATOMIC_ACQUIRE);
  // The exchange is harmless when it fails, as it writes 0 over 0. On success the old value
  // matters to a caller whose lock word also carries data, as the live semaphore list does.
  if (value != 0) return value;
  __atomic_add_fetch(&gMiscellaneousStatistics.retries, 1, __ATOMIC_RELAXED);
  uint32_t d = 1;
  for (;;) {
    // The waits run 1, 3, 7 and so on to 32767, 15 waits with 65519 pause rounds in total. The
    // next value is 65535, and from then on each round gives up the time slice and leaves the wait
    // counters alone.
    if (d >= 0xFFFF) {
      d = 0xFFFF;
      Sleep(0);
    } else {
      for (uint32_t i = 0; i < d; i++) __builtin_ia32_pause();
      __atomic_add_fetch(&gMiscellaneousStatistics.iterations, d, __ATOMIC_RELAXED);
      __atomic_add_fetch(&gMiscellaneousStatistics.delays, 1, __ATOMIC_RELAXED);
      d = 2 * d + 1;
    }
    value = __atomic_exchange_n(word, 0, __ATOMIC_ACQUIRE);
    if (value != 0) return value;
  }
}

// The start sequences of the compiler's activation-record entry and exit; 0x100 = any byte.
constexpr uint16_t kEntryCode[32] = {
    0x64, 0x8B, 0x35, 0x18, 0x00, 0x00, 0x00, 0x55, 0x33, 0xED, 0x8D, 0xB6, 0x100, 0x0E, 0x00, 0x00,
    0x0B, 0x2E, 0x0F, 0x84, 0x100, 0x100, 0x100, 0x100, 0x89, 0x45, 0x04, 0x8B, 0x45, 0x00, 0x89, 0x06};
constexpr uint16_t kExitCode[26] = {
    0x64, 0x8B, 0x3D, 0x18, 0x00, 0x00, 0x00, 0x8D, 0xBF, 0x100, 0x0E, 0x00, 0x00,
    0x8B, 0x65, 0x00, 0x8B, 0x0F, 0x8B, 0xF5, 0x5D, 0x89, 0x0E, 0x89, 0x37, 0xC3};

// Matches only bytes that lie inside the loaded code.
template <size_t N>
RTSC_CODE bool MatchesCode(uint32_t address, const uint16_t (&code)[N]) {
  if (address < gLoadedCodeStart || address >= gLoadedCodeEnd || gLoadedCodeEnd - address < N) return false;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(address);
  for (size_t i = 0; i < N; i++)
    if (code[i] != 0x100 && p[i] != code[i]) return false;
  return true;
}

// A page of the dynamic-data bitmap spans 64 KB, of which a block may commit only a part.
RTSC_CODE bool Committed(uint32_t address, uint32_t last) {
  // Each query describes one run of pages with equal attributes, so the loop steps from run to run
  // until the one holding last, which is an inclusive bound.
  for (;;) {
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(reinterpret_cast<const void *>(address), &m, sizeof m) == 0) return false;
    // Guard pages are refused although committed, because reading one raises an exception and
    // would disturb the report.
    if (m.State != MEM_COMMIT || m.Protect == 0 || (m.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return false;
    uint32_t end = reinterpret_cast<uint32_t>(m.BaseAddress) + static_cast<uint32_t>(m.RegionSize);
    // An end of 0 means that the region reaches the top of the 32-bit address space, so last must
    // lie in it.
    if (end == 0 || last < end) return true;
    address = end;
  }
}

// Accepts loaded code, dynamic data and the current thread's own stack, whose limits come from its
// thread information block: StackLimit is inclusive, StackBase exclusive.
RTSC_CODE bool InGrainMemory(uint32_t address) {
  if (RTSC_IsLoadedCodePC(address) || RTSC_IsDynamicDataAddress(address)) return true;
  const NT_TIB *tib = reinterpret_cast<const NT_TIB *>(NtCurrentTeb());
  return address >= reinterpret_cast<uint32_t>(tib->StackLimit) && address < reinterpret_cast<uint32_t>(tib->StackBase);
}

}  // namespace

extern "C" {

// Only the two end bytes are matched against the known memory areas; Committed then checks every
// page between them. An empty range counts as readable at any address.
RTSC_CODE int RTSC_IsReportReadable(uint32_t address, uint32_t bytes) {
  if (bytes == 0) return 1;
  uint32_t last = address + (bytes - 1);
  // A range that wraps is refused: address FFFFFFFE with 4 bytes gives last = 1, which is below
  // the address.
  if (last < address || !InGrainMemory(address) || !InGrainMemory(last)) return 0;
  return Committed(address, last) ? 1 : 0;
}

RTSC_CODE uint32_t RTSC_PCToLocation(uint32_t pc, uint32_t *next) {
  uint32_t location, nextLine;
  // The PC goes in through EAX, and the location and next-line word come back in ECX and EDX. No
  // other register is declared as changed, so the assembler routine must preserve the rest, EAX
  // included.
  asm volatile("call _RTSPCToLocation" : "=c"(location), "=d"(nextLine) : "a"(pc) : "cc", "memory");
  if (next) *next = nextLine;
  return location;
}

RTSC_CODE int RTSC_IsDynamicDataAddress(uint32_t address) {
  uint8_t carry;
  // The answer arrives in the carry flag. SETC stands in the same asm statement so that the
  // compiler cannot place a flag-changing instruction between the two.
  asm volatile("call _RTSIsDynamicDataAddress\n\tsetc %0" : "=q"(carry) : "a"(address) : "cc", "memory");
  return carry;
}

RTSC_CODE int RTSC_IsLoadedCodePC(uint32_t pc) { return pc >= gLoadedCodeStart && pc < gLoadedCodeEnd; }

RTSC_CODE int RTSC_IsRegisterLevelPC(uint32_t pc) {
  return pc >= reinterpret_cast<uint32_t>(&RTSAsmCodeStart) && pc < reinterpret_cast<uint32_t>(&RTSAsmCodeEnd);
}

RTSC_CODE int RTSC_IsRTSCCodePC(uint32_t pc) {
  return pc >= reinterpret_cast<uint32_t>(&RTSCCodeStart) && pc < reinterpret_cast<uint32_t>(&RTSCCodeEnd);
}

// Takes either a range code or an index into gSourceFileNames, and prints no newline. A file is
// shown as its base name followed by the whole path.
RTSC_CODE void RTSC_PrintSourceFile(uint32_t file) {
  if (const char *text = CodeRangeText(file)) {
    RTSC_printf("%s", text);
    return;
  }
  if (file >= gSourceFileCount || gSourceFileNames == nullptr) {
    RTSC_printf("File %u?", file);
    return;
  }
  const uint16_t *record = gSourceFileNames[file];
  uint32_t at = reinterpret_cast<uint32_t>(record);
  // A record that the program overwrote may run past its memory: it names no file then.  The
  // records lie in the loaded code, which is committed as a whole.
  bool inCode = gLoadedCodeEnd >= 2 && at >= gLoadedCodeStart && at <= gLoadedCodeEnd - 2;
  // Inside the code the remaining length is enough to check. Elsewhere the count word must be
  // proved committed before it is read, and only then the whole record: with a count of 3 its last
  // byte is at + 7.
  if (inCode ? gLoadedCodeEnd - at - 2 < 2 * uint32_t{record[0]}
             : !Committed(at, at + 1) || !Committed(at, at + 1 + 2 * uint32_t{record[0]})) {
    RTSC_printf("File %u?", file);
    return;
  }
  uint32_t count = record[0];
  const uint16_t *units = record + 1;
  uint32_t base = 0;
  // The base name starts after the last slash. For a/b/Foo.x the slashes at 1 and 3 leave base at
  // 4, which prints "Foo.x @ a/b/Foo.x".
  for (uint32_t i = 0; i < count; i++)
    if (units[i] == L'/') base = i + 1;
  for (uint32_t i = base; i < count; i++) RTSC_PutWideChar(units[i]);
  RTSC_printf(" @ ");
  for (uint32_t i = 0; i < count; i++) RTSC_PutWideChar(units[i]);
}

// For callers that already hold a resolved location. The file number sits above
// LOCATION_FILE_SHIFT and the line in the low 16 bits; a range code has no line, so only its text
// appears.
RTSC_CODE void RTSC_PrintLinesAndFile(uint32_t location, uint32_t next) {
  uint32_t file = location >> LOCATION_FILE_SHIFT, line = location & 0xFFFF;
  if (file < LOCATION_CODE_FIRST) PrintLinePart(line, next, true);
  RTSC_PrintSourceFile(file);
  RTSC_printf("\n");
}

// Prints only the first half of a position and returns the file number, so that the caller decides
// whether to add the file with RTSC_PrintSourceFile.
RTSC_CODE uint32_t RTSC_PrintPCLines(uint32_t pc, int ranges) {
  uint32_t next;
  uint32_t location = RTSC_PCToLocation(pc, &next);
  uint32_t file = location >> LOCATION_FILE_SHIFT;
  if (file >= LOCATION_CODE_FIRST) {
    RTSC_printf("PC = %x ", pc);
    return file;
  }
  PrintLinePart(location & 0xFFFF, next, ranges != 0);
  return file;
}

RTSC_CODE void RTSC_PrintPCLocation(uint32_t pc) { PrintLocationLine(pc); }

// The cheap alignment test comes first and spares the byte comparison for most addresses during
// the backward scans.
RTSC_CODE int RTSIsAREntryCode(uint32_t address) { return address % 64 == 0 && MatchesCode(address, kEntryCode); }

RTSC_CODE int RTSIsARExitCode(uint32_t address) { return MatchesCode(address, kExitCode); }

// Searches backwards for the entry sequence of the function around the PC and returns its address,
// or 0 if there is none. Functions may nest inside the code of others, so exits and entries are
// paired like brackets.
RTSC_CODE uint32_t RTSFindFunctionStart(uint32_t pc) {
  if (pc >= gLoadedCodeEnd) return 0;
  if (pc < gProgramEntry) return gProgramEntry;
  if (pc < gLoadedCodeStart) return 0;
  // PC down to PC - 25: its own entry, or its own exit (the nested walk then starts below it).
  uint32_t lowest = pc - gLoadedCodeStart < 25 ? gLoadedCodeStart : pc - 25;
  // This may fall below the loaded code or wrap; the two checks after the loop reject such a value
  // before it is used.
  uint32_t from = pc - 26;
  bool exitFound = false;
  for (uint32_t a = pc;; a--) {
    if (RTSIsAREntryCode(a)) return a;
    if (RTSIsARExitCode(a)) {
      from = a - 1;
      exitFound = true;
      break;
    }
    if (a == lowest) break;
  }
  // With fewer than 26 bytes below the PC, the first loop has already tested everything down to
  // the start of the code.
  if (!exitFound && pc - gLoadedCodeStart < 26) return 0;
  if (from < gLoadedCodeStart || from > pc) return 0;
  // One entry is still owed, the function's own. Walking down over a nested exit gives 2, its
  // entry brings back 1, and the next entry gives 0 and is the result.
  uint32_t depth = 1;
  for (uint32_t a = from;; a--) {
    if (RTSIsAREntryCode(a)) {
      if (--depth == 0) return a;
    } else if (a <= gLoadedCodeStart) {
      return 0;
    } else if (RTSIsARExitCode(a)) {
      depth++;
    }
  }
}

// Reads the count and units unchecked, so the caller must first make sure that the whole name is
// readable, as RTSC_PrintFunctionName does with NameInLoadedCode.
RTSC_CODE void RTSC_PrintFunctionNameText(const uint16_t *name) {
  uint32_t count = name[0];
  RTSC_printf(" FNL=%u FNP=%x ", count, reinterpret_cast<uint32_t>(name + 1));
  for (uint32_t i = 0; i < count; i++) RTSC_PutWideChar(name[1 + i]);
}

RTSC_CODE void RTSC_PrintFunctionName(uint32_t pc) {
  if (pc < gLoadedCodeStart || pc > gLoadedCodeEnd) return;
  uint32_t start = RTSFindFunctionStart(pc);
  RTSC_printf("      ");
  if (start == 0) {
    RTSC_printf("PC %x: can't find Function Start\n", pc);
    return;
  }
  RTSC_printf("Function: ");
  // A name cell or name outside the loaded code is read as no name.
  uint32_t name = 0;
  // The word just before the entry holds the address of the function's name. The second comparison
  // catches a wrap of start - 4.
  if (start - 4 >= gLoadedCodeStart && start - 4 < start) name = *reinterpret_cast<const uint32_t *>(start - 4);
  if (name != 0 && NameInLoadedCode(name)) {
    RTSC_PrintFunctionNameText(reinterpret_cast<const uint16_t *>(name));
  } else {
    // Without a usable name, the line of the function's entry stands in for it.
    RTSC_PrintPCLines(start, 0);
  }
  RTSC_printf("\n");
}

RTSC_CODE void RTSC_PrintExceptionName(uint32_t code) {
  const char *text;
  switch (code) {
    case 0xC0000005: text = "(Access violation)"; break;
    case 0xC0000006: text = "(In Page Error)"; break;
    case 0xC0000017: text = "(No Memory)"; break;
    case 0xC000001D: text = "(Illegal Instruction)"; break;
    case 0xC0000025: text = "(Noncontinuable Exception)"; break;
    case 0xC0000026: text = "(Invalid Disposition)"; break;
    case 0xC000008C: text = "(Array Bounds Exceeded)"; break;
    case 0xC000008D: text = "(Float Denormal Operand)"; break;
    case 0xC000008F: text = "(Float Inexact Result)"; break;
    case 0xC0000090: text = "(Float Invalid Operation)"; break;
    case 0xC0000091: text = "(Float Overflow)"; break;
    case 0xC0000092: text = "(Float Stack Check)"; break;
    case 0xC0000093: text = "(Float Underflow)"; break;
    case 0xC0000095: text = "(Integer/Natural Overflow)"; break;
    case 0xC0000096: text = "(Privileged Instruction)"; break;
    case 0xC00000FD: text = "(Stack Overflow)"; break;
    case 0xC0000142: text = "(DLL Initialization Failed)"; break;
    case 0x80000002: text = "(Datatype Misalignment)"; break;
    case 0x80000003: text = "(Breakpoint Exception)"; break;
    case 0x80000004: text = "(SingleStep Exception)"; break;
    case 0x40010005: text = "(Control-C)"; break;
    case 0x40010008: text = "(Control-Break)"; break;
    case 0xE06D7363: text = "(Microsoft C++ Exception)"; break;
    // Returns at once, because text has no value on this path.
    default: RTSC_printf("(Unknown Exception: %x)", code); return;
  }
  RTSC_printf("%s", text);
}

// Follows the chain from record to record: the first word of a record points to a stack cell,
// whose two words are the next record and a return PC. Each pointer is checked before it is
// followed, so a damaged chain ends with a message, and the count bounds a circular one. The grain
// is used only at a spawn boundary.
RTSC_CODE void RTSC_Backtrace(uint32_t record, uint32_t grain) {
  uint32_t limit = static_cast<uint32_t>(BacktraceCount);
  if (limit == 0) return;
  RTSC_printf("*** Backtrace:\n");
  for (uint32_t depth = 0; depth < limit; depth++) {
    if (record % 32 != 0) {
      RTSC_printf("*** Activation Record not cache aligned %x\n", record);
      return;
    }
    if (record == reinterpret_cast<uint32_t>(gMainStackBlockStart)) {
      RTSC_printf("*** Backtrace Complete.\n");
      return;
    }
    if (!RTSC_IsDynamicDataAddress(record) || !RTSC_IsReportReadable(record, 4)) {
      RTSC_printf("*** Invalid activation record encountered %x\n", record);
      return;
    }
    uint32_t cell = *reinterpret_cast<const uint32_t *>(record);
    // Must precede the alignment and range tests, because the mark is not a stack address.
    if (cell == BOTTOM_FRAME_MARK) {
      RTSC_printf("*** Backtrace of grain Complete (bottom of grain stack)\n");
      return;
    }
    if (cell % 4 != 0) {
      RTSC_printf("*** Misaligned stack value %x in activation record %x\n", cell, record);
      return;
    }
    // Both words of the cell are read, so both must lie in dynamic data.
    if (!RTSC_IsDynamicDataAddress(cell) || !RTSC_IsDynamicDataAddress(cell + 4) ||
        !RTSC_IsReportReadable(cell, 8)) {
      RTSC_printf("*** Bad stack location %x in activation record %x\n", cell, record);
      return;
    }
    const uint32_t *link = reinterpret_cast<const uint32_t *>(cell);
    uint32_t pc = link[1];
    // A return into a spawn stub ends this grain's own frames. The position worth showing is where
    // the grain was created, which is taken from its record after a check that the field can be
    // read.
    if (IsSpawnStubReturn(pc)) {
      RTSC_printf("*** Backtrace complete at spawned grain boundary\n");
      if (!RTSC_IsDynamicDataAddress(grain) || !RTSC_IsDynamicDataAddress(grain + GR_CREATOR_CALL_SITE) ||
          !RTSC_IsReportReadable(grain + GR_CREATOR_CALL_SITE, 4)) {
        RTSC_printf("*** Bad granule location %x in activation record %x\n", grain, record);
      } else {
        PrintLocationLine(reinterpret_cast<uint32_t>(reinterpret_cast<const GrainRecord *>(grain)->creatorCallSite));
      }
      return;
    }
    PrintLocationLine(pc);
    RTSC_PrintFunctionName(pc);
    record = link[0];
  }
  // Reached only when the count runs out. With a limit of 100, a chain of exactly 100 frames also
  // ends here, since recognising its end would take another round.
  RTSC_printf("*** Backtrace Truncated.\n");
}

RTSC_CODE void RTSC_PrintSemaphoreWaiters(uint32_t semaphore) {
  auto *s = reinterpret_cast<SemaphoreRecord *>(semaphore);
  // Keeps the wait chain still during the walk. The caller must not hold this lock already, or the
  // wait would never end.
  TakeZeroHeldLock(&s->lock);
  for (WaitNode *node = s->first; reinterpret_cast<uint32_t>(node) != semaphore; node = node->next) {
    // The wait node is embedded in the grain record, so subtracting its offset yields the grain's
    // address.
    uint32_t grain = reinterpret_cast<uint32_t>(node) - GR_WAIT_NODE;
    RTSC_printf("  Granule @ %x: ", grain);
    PrintLocationLine(reinterpret_cast<uint32_t>(reinterpret_cast<const GrainRecord *>(grain)->resume));
  }
  __atomic_store_n(&s->lock, SEM_LOCK_FREE, __ATOMIC_RELEASE);
}

RTSC_CODE void RTSC_PrintLiveSemaphores(void) {
  RTSC_printf("Live Semaphores:\n");
  if (!gSemaphoreTracking) {
    RTSC_printf("Use command line option -Ds\n");
    return;
  }
  // The list head doubles as the lock: the exchange takes the list and leaves 0, which makes
  // others that take it this way wait. Since 0 means held, the list ends with SEMTRACK_END
  // instead.
  int32_t head = TakeZeroHeldLock(&gLiveSemaphoreList);
  uint32_t number = 1;
  for (int32_t at = head; at != SEMTRACK_END; number++) {
    const auto *t = reinterpret_cast<const SemaphoreTrackingRecord *>(at);
    uint32_t semaphore = reinterpret_cast<uint32_t>(t->semaphore);
    RTSC_printf("Semaphore %u @ %x\n", number, semaphore);
    RTSC_printf("  Initialized: ");
    PrintLocationLine(t->initialized);
    RTSC_printf("  Last Unlock: ");
    PrintLocationLine(t->lastUnlock);
    RTSC_printf("  Last Lock:   ");
    PrintLocationLine(t->lastLock);
    // Takes the semaphore's lock while the list is still held. Code that needs both must take them
    // in this order, or the two could block each other.
    RTSC_PrintSemaphoreWaiters(semaphore);
    RTSC_printf("\n");
    at = reinterpret_cast<int32_t>(t->next);
  }
  // Storing the saved head both restores the list and releases it, so every path after the
  // exchange has to reach this line.
  __atomic_store_n(&gLiveSemaphoreList, head, __ATOMIC_RELEASE);
}

}  // extern "C"
