// Code categories of the run-time system's own code: the numbers, and the records of the two
// program-counter tables.  Usable from .S and C++; it declares no routine, so the table of the
// ordinary functions can be written where their addresses alone are known.
#pragma once

// Code categories.
#define RTS_CODE_TYPE_COUNT 107
#define PC_TO_RTSC_RECORDS 42
#define PC_INDEX_RECORD_SIZE 12
#define CODE_TYPE_UNCLASSIFIABLE 0
#define CODE_TYPE_NONEXECUTABLE 2
#define CODE_TYPE_UNCLASSIFIED_ASM 4
#define CODE_TYPE_EXCEPTION_AREA 5
#define CODE_TYPE_DO_NOT_ABORT_AREA 6
#define CODE_TYPE_CLONE_AREA 47

#ifndef __ASSEMBLER__
#include <cstdint>
struct PCIndexRecord {
  uint32_t start;
  uint32_t end;              // exclusive
  uint32_t category;
};
static_assert(sizeof(PCIndexRecord) == PC_INDEX_RECORD_SIZE);
#endif
