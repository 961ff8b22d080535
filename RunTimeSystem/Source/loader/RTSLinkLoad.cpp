// The link driver: the object file into the code area, then the tables.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <windows.h>
#include "RTSConsole.h"
#include "loader/RTSLoader.h"
#include "memory/RTSMemory.h"
#include "loader/RTSLoaderInternal.h"

extern "C" {
wchar_t gObjectFileName[kObjectFileNameUnits];
__attribute__((aligned(16))) uint8_t RTSFPUStandardEnvironment[28];
uint8_t RTSEnableProfileCodeFlag = 0;
}

extern "C" {
uint32_t gCodeBase;
uint32_t gLoadedCodeStart, gLoadedCodeEnd;
wchar_t gObjectFullPath[kObjectFullPathUnits];
}
uint32_t gCodeAreaEnd;
uint32_t gCodeSize;
void *gCodeAreaAllocation;
void *gCodeAreaRequestedAddress;
// The code size plus the reserve, before any rounding up to large pages.
uint32_t gCodeAreaBytes;
void (*gLoaderExitHook)(uint32_t status);

void LoaderExit(uint32_t status) {
  if (gLoaderExitHook) gLoaderExitHook(status);
  RTSC_Exit(status);
}

void LoaderInternalFailure(const char *format, ...) {
  RTSC_InternalFailureHeader();
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  LoaderExit(17);
}

void LoaderObjectFailure(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  LoaderExit(12);
}

namespace {

// Reserves and commits one block for the image and the later table growth, then sets the bounds
// that the readers check each store against. It must run after the pre-scan, which supplies
// codeSize, and before the reading.
void AllocateCodeArea(uint32_t codeSize) {
  // The sum is formed in 64 bits so that a huge code size cannot wrap to a small allocation. A
  // total beyond 32 bits leaves area null and ends in the failure below.
  uint64_t total = uint64_t{codeSize} + CodeAreaReserveBytes();
  void *area = nullptr;
  if (total <= 0xFFFFFFFFu) {
    SIZE_T bytes = static_cast<SIZE_T>(total);
    DWORD type = MEM_RESERVE | MEM_COMMIT;
    if (gLargePages) {
      SIZE_T page = GetLargePageMinimum();
      if (page) {
        bytes = (bytes + page - 1) / page * page;
        type |= MEM_LARGE_PAGES;
      }
    }
    // Rounding up to a large page can wrap the 32-bit size; a result below total shows that, and
    // no allocation is tried.
    if (bytes >= total) area = VirtualAlloc(gCodeAreaRequestedAddress, bytes, type, PAGE_EXECUTE_READWRITE);
  }
  if (!area) {
    LoaderInternalFailure("Cannot allocate %llu bytes memory for application code\n",
                          static_cast<unsigned long long>(total));
  }
  gCodeAreaAllocation = area;
  gCodeAreaBytes = static_cast<uint32_t>(total);
  uint32_t a = reinterpret_cast<uint32_t>(area);
  // Rounds up to the next multiple of CODE_AREA_ALIGN, which must be a power of two for the mask
  // to work. The bytes skipped here are covered by the alignment part of the reserve.
  gCodeBase = (a + CODE_AREA_ALIGN - 1) & ~uint32_t{CODE_AREA_ALIGN - 1};
  gCodeAreaEnd = a + gCodeAreaBytes;
  gLoadedCodeStart = gCodeBase;
  gLoadedCodeEnd = gCodeBase + gCodeAreaBytes;
}

// A wide name on standard output, whole: a console gets the units themselves, a file or pipe
// the console's code page, with '?' for what that page cannot show.
void PrintWideName(const wchar_t *name) {
  // WriteConsoleW bypasses the stdio buffer, so text printed earlier must go out first or it would
  // appear after the name.
  fflush(stdout);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode, written;
  DWORD units = static_cast<DWORD>(wcslen(name));
  // This call fails for a file or pipe, which selects the code-page path below.
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, name, units, &written, nullptr);
    return;
  }
  UINT page = GetConsoleOutputCP();
  if (page == 0) page = GetACP();
  char text[4 * kObjectFileNameUnits + 4];
  int n = WideCharToMultiByte(page, 0, name, static_cast<int>(units), text, sizeof text, nullptr, nullptr);
  if (n <= 0) {
    // A page without the conversion: one byte a unit.
    n = 0;
    for (DWORD i = 0; i < units && n < static_cast<int>(sizeof text); i++)
      text[n++] = name[i] < 0x100 ? static_cast<char>(name[i]) : '?';
  }
  fwrite(text, 1, static_cast<size_t>(n), stdout);
}

}  // namespace

// Sizing of a table for the split search.
void SizeTable(TableSearchParameters &t, uint32_t entryBytes, const char *tooSmall, const char *tooLarge) {
  uint32_t n = (t.end - t.start) / entryBytes;
  uint32_t l = 0;
  // Below two entries the computation is skipped: clz of 0 is undefined, and for one entry the
  // decrement would wrap l.
  if (n >= 2) {
    l = 31 - static_cast<uint32_t>(__builtin_clz(n));
    // Keeps 2^l strictly below n, so that entry 2^l exists and can supply the split key: 8 entries
    // give l = 2, 9 give l = 3. Four entries give l = 1 and are refused, so five is the minimum.
    if ((n & (n - 1)) == 0) --l;
  }
  if (n < 2 || l < 2) LoaderObjectFailure("%s", tooSmall);
  if (l > TABLE_SEARCH_CAPABILITY) LoaderObjectFailure(tooLarge, l, static_cast<unsigned>(TABLE_SEARCH_CAPABILITY));
  uint32_t l2 = CeilLog2(n - (1u << l));
  // The upper window has at least four entries and may overlap the lower part. With five entries
  // it starts at entry 1.
  if (l2 < 2) l2 = 2;
  t.lOffset = -static_cast<int32_t>(l * TABLE_SEARCH_STEP_BYTES);
  memcpy(&t.splitKey, reinterpret_cast<const void *>(t.start + (1u << l) * entryBytes), 4);
  t.l2Offset = -static_cast<int32_t>(l2 * TABLE_SEARCH_STEP_BYTES);
  t.upperBase = t.end - (1u << l2) * entryBytes;
}

// prog -> prog.m0b; a name that already ends in M0B, M0b or .m?? stays.
void ApplyDefaultExtension() {
  size_t n = wcslen(gObjectFileName);
  if (n >= 5) {
    const wchar_t *last3 = gObjectFileName + n - 3;
    if (wcscmp(last3, L"M0B") == 0 || wcscmp(last3, L"M0b") == 0) return;
    if (gObjectFileName[n - 4] == L'.' && gObjectFileName[n - 3] == L'm') return;
  }
  // The strict comparison leaves room for the terminator. A name too long for the suffix stays as
  // it is.
  if (n + 4 < static_cast<size_t>(kObjectFileNameUnits)) wcscat(gObjectFileName, L".m0b");
}

uint32_t RTSOwnCSTableBytes() {
  return reinterpret_cast<uint32_t>(RTSOwnCSTableEnd) - reinterpret_cast<uint32_t>(RTSOwnCSTableStart);
}
uint32_t RTSOwnEHTableBytes() {
  return reinterpret_cast<uint32_t>(RTSOwnEHTableEnd) - reinterpret_cast<uint32_t>(RTSOwnEHTableStart);
}
// The EH part is rounded to 16 so that the CS table keeps its alignment when it moves up: 40 bytes
// of own EH entries would move it by 48.
uint32_t CSTableGrowthBytes() { return ((RTSOwnEHTableBytes() + 15) & ~15u) + RTSOwnCSTableBytes(); }
uint32_t CodeAreaReserveBytes() { return CODE_AREA_ALIGN + CSTableGrowthBytes(); }

// The tables that the descriptor names must lie in the area, in order and aligned, with room for
// the merges behind them; the file-name records must end inside the area.
bool ValidateProgramTables() {
  // This comes first because the reader zeroes the table bounds, and without a descriptor they
  // would mean nothing.
  if (!gDescriptorSeen) {
    printf("Object file has no program table descriptor.\n");
    return false;
  }
  uint32_t ehStart = gEHTable.start, ehEnd = gEHTable.end, csStart = gCSTable.start, csEnd = gCSTable.end;
  if (csStart % 16) {
    printf("%x: Bad CS_Table start\n", csStart);
    return false;
  }
  if (csEnd % 16) {
    printf("%x: Bad CS_Table end\n", csEnd);
    return false;
  }
  if (ehStart % 8) {
    printf("EH table is not aligned on a 8 byte boundary\n");
    return false;
  }
  if (ehStart < gCodeBase || ehStart > ehEnd || ehEnd > csStart || csStart > csEnd ||
      uint64_t{csEnd} + CSTableGrowthBytes() > gCodeAreaEnd) {
    printf("Program tables out of order or outside the code area: EH %x-%x CS %x-%x\n", ehStart, ehEnd, csStart,
           csEnd);
    return false;
  }
  if ((ehEnd - ehStart) / EH_ENTRY_BYTES < 2 * EH_RESERVED_ENTRIES_EACH_END) {
    printf("%x: EH_Table has fewer than %u entries\n", ehStart, 2u * EH_RESERVED_ENTRIES_EACH_END);
    return false;
  }
  uint32_t lt = gLineTable, fn = gFileNameTable;
  bool linesOk = lt >= gCodeBase && lt <= fn && (fn - lt) % 8 == 0;
  // Walks the records, each a 16-bit length and that many 16-bit units, until the length 0xFFFF. A
  // length of 3 advances p by 8 bytes. The length field is checked against the area before it is
  // read, and each step moves at least 2 bytes, so the walk ends.
  for (uint32_t p = fn; linesOk;) {
    uint16_t len;
    if (uint64_t{p} + 2 > gCodeAreaEnd) {
      linesOk = false;
      break;
    }
    memcpy(&len, reinterpret_cast<const void *>(p), 2);
    if (len == 0xFFFF) break;
    p += 2 + 2u * len;
  }
  if (!linesOk) {
    printf("LineTable or FileNameTable outside the code area: %x %x\n", lt, fn);
    return false;
  }
  return true;
}

void LinkLoadObjectText(const uint8_t *text, uint32_t bytes) {
  // Must be set before the pre-scan, since both the pre-scan and the reader report errors by
  // clearing it.
  gLinkResult = 1;
  uint32_t codeSize;
  // The bytes FF FE are the UTF-16 little-endian byte order mark; a text without them is read as
  // 8-bit.
  if (bytes >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
    gObjectTextIsUTF16 = 1;
    codeSize = FindCodeSizeUnicode(text, bytes);
  } else {
    gObjectTextIsUTF16 = 0;
    codeSize = FindCodeSizeAnsi(text, bytes);
  }
  if (gVerbose) {
    printf("Link_Encoding_UNICODE: %u\n", static_cast<unsigned>(gObjectTextIsUTF16));
    printf("Code size: %u  0x%x\n", codeSize, codeSize);
  }
  AllocateCodeArea(codeSize);
  if (gVerbose) printf("Load address = 0x%x\n", gCodeBase);
  if (gObjectTextIsUTF16) {
    LoadObjectTextUnicode(text, bytes);
  } else {
    LoadObjectTextAnsi(text, bytes);
  }
  // The tables are checked only after an error-free reading. A failed pre-scan still reaches the
  // reader, so its messages appear too before the exit here.
  if (gLinkResult && !ValidateProgramTables()) gLinkResult = 0;
  if (!gLinkResult) LoaderExit(12);
  if (gLoaderTraceGiven) printf("Link Load successful");
}

// The table steps, after the file is closed.
void LinkTables() {
  RTSC_AddRTSStartEndEHEntries();
  uint32_t oldEnd = gCSTable.end;
  uint32_t newStart = gCSTable.start + ((RTSOwnEHTableBytes() + 15) & ~15u);
  MergeCSTables(newStart);
  gCSTable.start = newStart;
  // The end moves by the shift plus the own CS entries. With 40 own EH bytes and 32 own CS bytes,
  // a table at 1000-1100 hex becomes 1030-1150: 20 hex bytes longer.
  gCSTable.end = oldEnd + CSTableGrowthBytes();
  SizeTable(gCSTable, CS_ENTRY_BYTES, "Critical section table is impossibly small.",
            "Critical section table size (log2) is too large. Actual: %u Capability: %u\n");
  if (!CheckRTSEHTable()) LoaderObjectFailure("Bad Exception Handling Table, object code execution aborted.\n");
  MergeEHTables();
  // The unrounded size is added here, so the end stays at or below the new CS start.
  gEHTable.end += RTSOwnEHTableBytes();
  SizeTable(gEHTable, EH_ENTRY_BYTES, "Exception table is impossibly small.",
            "Exception handling table size (log2) is too large. Actual: %u Capability: %u\n");
  CheckAllocatorClones();
}

void LinkLoadObjectFile() {
  // The reader resolves routine names while it loads, so the routine table must be filled first.
  RegisterRTSSymbols();
  ApplyDefaultExtension();
  HANDLE file = CreateFileW(gObjectFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    printf("File not found: ");
    PrintWideName(gObjectFileName);
    fflush(stdout);
    Sleep(1);
    LoaderExit(12);
  }
  GetFullPathNameW(gObjectFileName, kObjectFullPathUnits, gObjectFullPath, nullptr);
  DWORD size = GetFileSize(file, nullptr);
  // An empty file cannot be mapped. The upper limit also catches 0xFFFFFFFF, which GetFileSize
  // returns on failure.
  if (size == 0 || size > 0x7FFFFFFFu) {
    printf("Invalid file size %u for ", static_cast<unsigned>(size));
    PrintWideName(gObjectFileName);
    printf("\n");
    LoaderExit(12);
  }
  HANDLE map = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!map) {
    printf("\nLinker error: Could not create file map. Error Code = %u", static_cast<unsigned>(GetLastError()));
    CloseHandle(file);
    LoaderExit(12);
  }
  const void *view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0);
  if (!view) {
    printf("\nLinker error: Could not map view of file");
    CloseHandle(map);
    CloseHandle(file);
    LoaderExit(12);
  }
  // The text is read straight from the view, which must stay mapped until this returns. The table
  // steps then work in the code area.
  LinkLoadObjectText(static_cast<const uint8_t *>(view), size);
  UnmapViewOfFile(view);
  CloseHandle(map);
  CloseHandle(file);
  LinkTables();
}
