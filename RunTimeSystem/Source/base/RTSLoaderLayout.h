// Layouts of the loader's tables, shared by the register-level searches (.S) and C++.
#pragma once

// CS_Table entry: {start, end, flags, clone}.
#define CS_ENTRY_BYTES 16
#define CS_ENTRY_START 0x0
#define CS_ENTRY_END 0x4
#define CS_ENTRY_FLAGS 0x8
#define CS_ENTRY_CLONE 0xC

// EH_Table entry: {program counter, handler}.
#define EH_ENTRY_BYTES 8
#define EH_ENTRY_PC 0x0
#define EH_ENTRY_HANDLER 0x4

// TableSearchParameters: gCSTable and gEHTable.  L and L2 are stored as the negated byte
// offset, back from the end of the unrolled step sequence, at which a search enters it.
#define TSP_START 0x00
#define TSP_L 0x04
#define TSP_SPLIT_KEY 0x08
#define TSP_L2 0x0C
#define TSP_UPPER_BASE 0x10
#define TSP_END 0x14
#define TSP_BYTES 0x18

// Largest step count the searches handle, and the byte length of one unrolled step.
#define TABLE_SEARCH_CAPABILITY 24
#define TABLE_SEARCH_STEP_BYTES 11

// Object files are read up to this code size (8-bit text): 2^(capability + 5).
#define LOADER_MAX_CODE_SIZE_LOG2 29

// Alignment of gCodeBase and its slack in the code area.
#define CODE_AREA_ALIGN 256

// Reserved entries at each end of the program's EH_Table.
#define EH_RESERVED_ENTRIES_EACH_END 3

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>
struct CSEntry {
  uint32_t start, end, flags, clone;
};
struct EHEntry {
  uint32_t pc, handler;
};
struct TableSearchParameters {
  uint32_t start;
  int32_t lOffset;     // -(L * TABLE_SEARCH_STEP_BYTES)
  uint32_t splitKey;
  int32_t l2Offset;    // -(L2 * TABLE_SEARCH_STEP_BYTES)
  uint32_t upperBase;
  uint32_t end;
};
static_assert(sizeof(CSEntry) == CS_ENTRY_BYTES && offsetof(CSEntry, clone) == CS_ENTRY_CLONE);
static_assert(sizeof(EHEntry) == EH_ENTRY_BYTES && offsetof(EHEntry, handler) == EH_ENTRY_HANDLER);
static_assert(offsetof(TableSearchParameters, lOffset) == TSP_L);
static_assert(offsetof(TableSearchParameters, splitKey) == TSP_SPLIT_KEY);
static_assert(offsetof(TableSearchParameters, l2Offset) == TSP_L2);
static_assert(offsetof(TableSearchParameters, upperBase) == TSP_UPPER_BASE);
static_assert(offsetof(TableSearchParameters, end) == TSP_END);
static_assert(sizeof(TableSearchParameters) == TSP_BYTES);
#endif
