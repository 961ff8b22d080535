// Ordinary functions of the dynamic-array routines, run on the worker's native stack.
#include "RTSCCode.h"
#include "RTSConsole.h"

#include <cstdint>

// A header address that no activation record can hold: the array routines' own invariant broke.
extern "C" RTSC_CODE [[noreturn]] void RTSC_ArrayHeaderFailure(uint32_t header) {
  RTSC_InternalFailureHeader();
  RTSC_printf("Dynamic array header at %x is not in grain storage\n", header);
  RTSC_Exit(17);
}
