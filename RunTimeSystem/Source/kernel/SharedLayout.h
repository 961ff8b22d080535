// The shared layout table: 19 words that main compares at start, and two more that are not
// compared.  The register-level side assembles SHARED_LAYOUT_ASSEMBLY from the layout macros;
// the ordinary functions' copy takes the same entries from their own structures, so a record
// whose C++ structure and assembly offsets drift apart stops the run at once.
#pragma once
#include "RTSLayout.h"
#include "RTSRecords.h"

#define SHARED_LAYOUT_COMPARED 19
#define SHARED_LAYOUT_WORD_14 0x58           /* fixed word without a record of its own */
#define SHARED_LAYOUT_EXTRA_WORD 0x24
#define EH_TABLE_LOG2_ENTRIES 0x18           /* log2 of the exception-table entries the loader reads */

#define SHARED_LAYOUT_ASSEMBLY                                                                   \
  QUEUE_LOCK_INITIAL, QUEUE_LOCK_HELD, TLS_INDEX_FIRST, SIZE_CLASS_MIN, SIZE_CLASS_MAX,          \
  GR_RESUME, QUEUE_LOCK_RELEASED, WORKER_RECORD_SIZE, TLS_SLOT_SHIFT, GR_PENDING_ABORT_EXCEPTION, \
  GR_DOOMED, GRAIN_RECORD_SIZE, MAX_WORKERS, SHARED_LAYOUT_WORD_14, GR_SAVED_EBP,                 \
  TEB_ARBITRARY_USER_POINTER, GR_POOL, GR_SAVED_ESP, GR_WAKE_TOKEN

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
constexpr int32_t kSharedLayoutValues[SHARED_LAYOUT_COMPARED] = {
    1, 0, 0x1e, 3, 0x1e, 0, -1, 0x100, 2, 0x80, 0x9c, 0xbc, 0x20, 0x58, 0x10, 0x14, 0x14, 0x0c, 0x38};
static_assert([] {
  for (int i = 0; i < SHARED_LAYOUT_COMPARED; i++)
    if (kSharedLayoutOrdinary[i] != kSharedLayoutValues[i]) return false;
  return true;
}());
#endif
