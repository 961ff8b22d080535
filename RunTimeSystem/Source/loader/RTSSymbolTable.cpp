// The run-time routine table: 452 names in 503 buckets.
#include <cstdio>
#include <cstdlib>
#include <windows.h>
#include "loader/RTSLoader.h"
#include "loader/RTSLoaderInternal.h"

extern "C" {
// Turns a routine name into its address while a program is being loaded. Registration fills
// chained hash buckets from two parallel arrays, names and addresses, and must run before the
// first lookup. A lookup takes its key from the shared name buffer, so the caller puts a
// zero-terminated name there first, and the console printing reads the same buffer.
RTSSymbolEntry *RTSSymbolTable[kRTSSymbolBuckets];
wchar_t gSymbolNameBuffer[kSymbolNameUnits + 1];
}

namespace {
const wchar_t *const kRoutineNames[] = {
#define RTS_ROUTINE(name) L"" #name,
#define RTS_DATA(name) L"" #name,
#include "loader/RTSRoutineNames.def"
#undef RTS_ROUTINE
#undef RTS_DATA
};
static_assert(sizeof(kRoutineNames) / sizeof(kRoutineNames[0]) == kRTSRoutineNameCount);
}  // namespace

const wchar_t *RoutineName(int index) { return kRoutineNames[index]; }
uint32_t RoutineAddress(int index) { return RTSRoutineAddresses[index]; }

// Each character shifts the hash by four bits; whatever reaches the top four bits is folded back
// into bits 4 to 7 and cleared, so h stays below 2^28. For "AB": 65 * 16 + 66 = 1106, and 1106 %
// 503 gives bucket 100.
uint32_t HashSymbolName(const wchar_t *name) {
  uint32_t h = 0;
  for (; *name; ++name) {
    h = (h << 4) + static_cast<uint16_t>(*name);
    uint32_t g = h & 0xF0000000u;
    if (g) {
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h % kRTSSymbolBuckets;
}

void RegisterRTSSymbols() {
  // Names and addresses are paired by index alone, so a differing count would bind names to wrong
  // routines.
  if (RTSRoutineAddressesEnd - RTSRoutineAddresses != kRTSRoutineNameCount) {
    LoaderInternalFailure("Routine table holds %u addresses for %u names\n",
                          static_cast<unsigned>(RTSRoutineAddressesEnd - RTSRoutineAddresses),
                          static_cast<unsigned>(kRTSRoutineNameCount));
  }
  for (auto &head : RTSSymbolTable) head = nullptr;
  for (int i = 0; i < kRTSRoutineNameCount; ++i) {
    auto *e = static_cast<RTSSymbolEntry *>(malloc(sizeof(RTSSymbolEntry)));
    if (!e) LoaderInternalFailure("Cannot allocate the routine table\n");
    uint32_t b = HashSymbolName(kRoutineNames[i]);
    e->name = kRoutineNames[i];
    e->address = RTSRoutineAddresses[i];
    e->next = RTSSymbolTable[b];
    RTSSymbolTable[b] = e;
  }
}

// Writes *address only on a hit; on a miss the caller's value stays as it was.
bool LookupRTSSymbol(uint32_t *address) {
  for (const RTSSymbolEntry *e = RTSSymbolTable[HashSymbolName(gSymbolNameBuffer)]; e; e = e->next) {
    if (wcscmp(e->name, gSymbolNameBuffer) == 0) {
      *address = e->address;
      return true;
    }
  }
  printf("Error: \"%ls\" not found in hash table!\n", gSymbolNameBuffer);
  return false;
}

// Smallest k with 2^k >= n: 5 and 8 both give 3, 0 and 1 give 0, and values above 2^31 give 32.
uint32_t CeilLog2(uint32_t n) {
  uint32_t k = 0;
  while (k < 32 && (uint64_t{1} << k) < n) ++k;
  return k;
}

// The name goes to the console itself, one character at a time.
void PrintSymbolName() {
  // Buffered output goes first, or the name would appear ahead of text printed before it.
  fflush(stdout);
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  for (const wchar_t *p = gSymbolNameBuffer; *p; ++p) {
    DWORD written;
    WriteConsoleW(console, p, 1, &written, nullptr);
  }
  CloseHandle(console);
}
