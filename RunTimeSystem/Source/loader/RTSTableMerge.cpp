// Merging the run-time system's own critical-region and exception-handling tables into the
// program's, and the checks that go with them.
#include <cstdio>
#include <cstring>
#include "loader/RTSLoader.h"
#include "loader/RTSLoaderInternal.h"

extern "C" {
// Joins the run-time system's own critical-region and exception-handling entries to those of the
// loaded program, so that one sorted table serves both. The bounds of the program's tables are
// shared state that the steps read, and adding the start and end entries also moves them. The
// exception merge relies on both inputs being in ascending order, which for the run-time system's
// part is what the check establishes. A separate test compares label distances in allocators and
// their clones.
TableSearchParameters gCSTable, gEHTable;

// Labels of the allocators whose clones must lie at the master's distances; 0 while not built.
#define RTS_CLONE_LABEL(name) extern __attribute__((weak)) const char name, CLONE_##name;
RTS_CLONE_LABEL(RTSTakeBuddy106)
RTS_CLONE_LABEL(RTSAllocateBuddy106)
RTS_CLONE_LABEL(RTSAllocateBuddy110Returned)
RTS_CLONE_LABEL(RTSAllocateBuddy116)
RTS_CLONE_LABEL(RTSTakeARBuddy106)
RTS_CLONE_LABEL(RTSTakeARBuddy11F)
RTS_CLONE_LABEL(RTSAllocateARBuddy116)
RTS_CLONE_LABEL(RTSAllocateARBuddy116Returned)
#undef RTS_CLONE_LABEL
}

namespace {
uint32_t Address(const void *p) { return reinterpret_cast<uint32_t>(p); }
CSEntry *CSAt(uint32_t address) { return reinterpret_cast<CSEntry *>(address); }
EHEntry *EHAt(uint32_t address) { return reinterpret_cast<EHEntry *>(address); }
uint32_t OwnCSCount() { return RTSOwnCSTableBytes() / CS_ENTRY_BYTES; }
uint32_t OwnEHCount() { return RTSOwnEHTableBytes() / EH_ENTRY_BYTES; }
}  // namespace

// The table must arrive with three slots to spare at each end, because either branch overwrites
// them. With 10 slots, slots 3 to 6 survive in both cases and 8 entries remain: slots 0 to 7 when
// the run-time system lies below the program, slots 2 to 9 when it lies above. The first entry
// then has pc 0 and the last 0xFFFFFFFF.
void RTSC_AddRTSStartEndEHEntries() {
  const uint32_t start = RTSStartEndAddresses[0], end = RTSStartEndAddresses[1];
  const uint32_t handler = RTSStartEndAddresses[2], failure = RTSStartEndAddresses[3];
  if (start < gLoadedCodeStart) {
    EHEntry *e = EHAt(gEHTable.start);
    e[0] = {0, failure};
    e[1] = {start, handler};
    e[2] = {end, failure};
    gEHTable.end -= 2 * EH_ENTRY_BYTES;
    *(EHAt(gEHTable.end) - 1) = {0xFFFFFFFFu, failure};
  } else {
    EHEntry *e = EHAt(gEHTable.end) - 3;
    e[0] = {start, handler};
    e[1] = {end, failure};
    e[2] = {0xFFFFFFFFu, failure};
    gEHTable.start += 2 * EH_ENTRY_BYTES;
    *EHAt(gEHTable.start) = {0, failure};
  }
}

// Both bounds are inclusive, and a range of one entry or none returns at once. The pivot is copied
// as a value because its entry may move during the swaps.
void SortCSTable(CSEntry *first, CSEntry *last) {
  while (first < last) {
    uint32_t pivot = first[(last - first) / 2].start;
    CSEntry *i = first, *j = last;
    while (i <= j) {
      while (i->start < pivot) ++i;
      while (j->start > pivot) --j;
      if (i <= j) {
        CSEntry t = *i;
        *i++ = *j;
        *j-- = t;
      }
    }
    // Recurse into the smaller part, loop on the larger, so the depth stays logarithmic.
    if (j - first < last - i) {
      SortCSTable(first, j);
      first = i;
    } else {
      SortCSTable(i, last);
      last = j;
    }
  }
}

void MergeCSTables(uint32_t newStart) {
  const uint32_t progStart = gCSTable.start;
  const uint32_t progBytes = (gCSTable.end - progStart) & ~uint32_t{CS_ENTRY_BYTES - 1};
  const uint32_t ownBytes = RTSOwnCSTableBytes();
  // The two tables are placed as whole blocks, ordered by their first entries, so their address
  // ranges must not interleave. The size tests come first so that no entry of an empty table is
  // read.
  bool ownAbove = ownBytes == 0 || progBytes == 0 || RTSOwnCSTableStart[0].start >= CSAt(progStart)->start;
  uint32_t progTo = ownAbove ? newStart : newStart + ownBytes;
  uint32_t ownTo = ownAbove ? newStart + progBytes : newStart;
  // The program's table moves first, and with memmove: its new place may overlap the old one, and
  // the copy of the own table may land on the old one.
  memmove(CSAt(progTo), CSAt(progStart), progBytes);
  memcpy(CSAt(ownTo), RTSOwnCSTableStart, ownBytes);
  if (ownBytes) SortCSTable(CSAt(ownTo), CSAt(ownTo) + OwnCSCount() - 1);
}

bool CheckRTSEHTable() {
  if (gEHTable.start % EH_ENTRY_BYTES) LoaderObjectFailure("EH table is not aligned on a 8 byte boundary\n");
  const uint32_t n = OwnEHCount();
  const uint32_t *terminator = reinterpret_cast<const uint32_t *>(RTSOwnEHTableEnd);
  for (uint32_t i = 0; i < n; ++i) {
    // The last entry is compared with the word right after the table. Equal addresses fail too,
    // since the order must be strictly ascending.
    uint32_t next = i + 1 < n ? RTSOwnEHTableStart[i + 1].pc : *terminator;
    if (RTSOwnEHTableStart[i].pc >= next) {
      printf("Invalid EH table entry: #%u location:%x base:%x next base:%x\n", i, Address(&RTSOwnEHTableStart[i]),
             RTSOwnEHTableStart[i].pc, next);
      return false;
    }
  }
  return true;
}

// Merges in place from the back, so no program entry is overwritten before it has moved; the
// memory after gEHTable.end must have room for the own entries. Program 10, 40 with own 20: 40
// moves to slot 2, 20 goes to slot 1, and 10 stays. Once the own entries run out, the remaining
// program entries are already in place. gEHTable.end itself is not changed here.
void MergeEHTables() {
  EHEntry *prog = EHAt(gEHTable.start);
  int32_t i = static_cast<int32_t>((gEHTable.end - gEHTable.start) / EH_ENTRY_BYTES) - 1;
  int32_t j = static_cast<int32_t>(OwnEHCount()) - 1;
  int32_t d = i + j + 1;
  while (j >= 0) {
    // With equal addresses the own entry ends up after the program's.
    if (i >= 0 && RTSOwnEHTableStart[j].pc < prog[i].pc) {
      prog[d--] = prog[i--];
    } else {
      prog[d--] = RTSOwnEHTableStart[j--];
    }
  }
}

void CheckAllocatorClones() {
  auto a = [](const char &label) { return Address(&label); };
  const uint32_t general[] = {a(RTSTakeBuddy106),
                              a(RTSAllocateBuddy106),
                              a(RTSAllocateBuddy110Returned),
                              a(RTSAllocateBuddy116),
                              a(CLONE_RTSTakeBuddy106),
                              a(CLONE_RTSAllocateBuddy106),
                              a(CLONE_RTSAllocateBuddy110Returned),
                              a(CLONE_RTSAllocateBuddy116)};
  bool generalBuilt = true;
  // An unresolved weak label has address 0, so the comparison is made only when all eight labels
  // exist.
  for (uint32_t x : general) generalBuilt = generalBuilt && x != 0;
  if (generalBuilt && (general[1] - general[0] != general[5] - general[4] ||
                       general[3] - general[2] != general[7] - general[6])) {
    LoaderObjectFailure("Allocator clones are not synchronized. Link aborted.\n");
  }
  const uint32_t masters[] = {a(RTSTakeARBuddy106), a(RTSTakeARBuddy11F), a(RTSAllocateARBuddy116),
                              a(RTSAllocateARBuddy116Returned)};
  const uint32_t clones[] = {a(CLONE_RTSTakeARBuddy106), a(CLONE_RTSTakeARBuddy11F), a(CLONE_RTSAllocateARBuddy116),
                             a(CLONE_RTSAllocateARBuddy116Returned)};
  bool arBuilt = true;
  for (int k = 0; k < 4; ++k) arBuilt = arBuilt && masters[k] != 0 && clones[k] != 0;
  if (!arBuilt) return;
  for (int k = 1; k < 4; ++k) {
    // Every clone must be displaced from its master by the same amount: masters at 100 and 140 fit
    // clones at 500 and 540. Unsigned wrap-around keeps this right when the clones lie below.
    if (clones[k] - masters[k] != clones[0] - masters[0]) {
      LoaderObjectFailure("AR Allocator clones are not synchronized. Link aborted.\n");
    }
  }
}
