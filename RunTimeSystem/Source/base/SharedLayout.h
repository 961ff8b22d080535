// The shared layout table: 19 words that main compares at start, and two more that are not
// compared.  The register-level side assembles SHARED_LAYOUT_ENTRIES from the layout macros;
// the ordinary functions' copy takes the same entries from their own structures, so a record
// whose C++ structure and assembly offsets drift apart stops the run at once.
#pragma once
#include "RTSLayout.h"
#include "RTSRecords.h"

#define SHARED_LAYOUT_COMPARED 19
#define SHARED_LAYOUT_WORD_14 0x58           /* fixed word without a record of its own */
#define SHARED_LAYOUT_EXTRA_WORD 0x24
#define EH_TABLE_LOG2_ENTRIES 0x18           /* log2 of the exception-table entries the loader reads */

// Each entry: the assembly's name of the word and the value that the format fixes for it.
#define SHARED_LAYOUT_ENTRIES(X)                                                              \
  X(QUEUE_LOCK_INITIAL, 1) X(QUEUE_LOCK_HELD, 0) X(TLS_INDEX_FIRST, 0x1e) X(SIZE_CLASS_MIN, 3) \
  X(SIZE_CLASS_MAX, 0x1e) X(GR_RESUME, 0) X(QUEUE_LOCK_RELEASED, -1)                          \
  X(WORKER_RECORD_SIZE, 0x100) X(TLS_SLOT_SHIFT, 2) X(GR_PENDING_ABORT_EXCEPTION, 0x80)        \
  X(GR_DOOMED, 0x9c) X(GRAIN_RECORD_SIZE, 0xbc) X(MAX_WORKERS, 0x20)                           \
  X(SHARED_LAYOUT_WORD_14, 0x58) X(GR_SAVED_EBP, 0x10) X(TEB_ARBITRARY_USER_POINTER, 0x14)     \
  X(GR_POOL, 0x14) X(GR_SAVED_ESP, 0x0c) X(GR_WAKE_TOKEN, 0x38)

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>
// The ordinary functions' own values, in table order.
constexpr int32_t kSharedLayoutOrdinary[SHARED_LAYOUT_COMPARED] = {
    QUEUE_LOCK_INITIAL,
    QUEUE_LOCK_HELD,
    TLS_INDEX_FIRST,
    SIZE_CLASS_MIN,
    SIZE_CLASS_MAX,
    static_cast<int32_t>(offsetof(GrainRecord, resume)),
    QUEUE_LOCK_RELEASED,
    static_cast<int32_t>(sizeof(WorkerRecord)),
    TLS_SLOT_SHIFT,
    static_cast<int32_t>(offsetof(GrainRecord, pendingAbortException)),
    static_cast<int32_t>(offsetof(GrainRecord, doomed)),
    static_cast<int32_t>(sizeof(GrainRecord)),
    MAX_WORKERS,
    SHARED_LAYOUT_WORD_14,
    static_cast<int32_t>(offsetof(GrainRecord, savedEbp)),
    TEB_ARBITRARY_USER_POINTER,
    static_cast<int32_t>(offsetof(GrainRecord, pool)),
    static_cast<int32_t>(offsetof(GrainRecord, savedEsp)),
    static_cast<int32_t>(offsetof(GrainRecord, wakeToken)),
};
// The words the table stores (fixed by the format of the run-time system).
#define SHARED_LAYOUT_VALUE(name, value) value,
constexpr int32_t kSharedLayoutValues[SHARED_LAYOUT_COMPARED] = {
    SHARED_LAYOUT_ENTRIES(SHARED_LAYOUT_VALUE)};
#undef SHARED_LAYOUT_VALUE
static_assert([] {
  for (int i = 0; i < SHARED_LAYOUT_COMPARED; i++)
    if (kSharedLayoutOrdinary[i] != kSharedLayoutValues[i]) return false;
  return true;
}());

extern "C" {
// The register-level side's table (SharedLayoutTable.S).
extern const uint32_t SharedLayoutTable[];
// Index of the first entry of the shared layout table that differs, or -1.
int RTSC_FirstLayoutDifference(const uint32_t *assemblyTable);
}
#endif
