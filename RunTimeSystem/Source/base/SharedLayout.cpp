// The ordinary functions' side of the shared layout check: main compares the register-level
// table with the values the C++ structures give.
#include "SharedLayout.h"

int RTSC_FirstLayoutDifference(const uint32_t *assemblyTable) {
  for (int i = 0; i < SHARED_LAYOUT_COMPARED; i++)
    if (assemblyTable[i] != static_cast<uint32_t>(kSharedLayoutOrdinary[i])) return i;
  return -1;
}
