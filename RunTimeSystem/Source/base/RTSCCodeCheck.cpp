// The start-up check of the RTSCCode region.  This file sees no other declaration of the
// members: it only needs their addresses.
#include <cstdint>
#include <cstdio>
#include "RTSCCode.h"

#define RTSC_MEMBER(name) extern "C" void name(void);
#include "RTSCCodeMembers.def"
#undef RTSC_MEMBER

namespace {
#define RTSC_MEMBER(name) reinterpret_cast<const void *>(&name),
const void *const kMembers[] = {
#include "RTSCCodeMembers.def"
};
#undef RTSC_MEMBER
}  // namespace

// The report is not fatal and the run goes on, so no lock is taken: a lock taken here would
// never be given back.
extern "C" int RTSC_CheckRTSCCodeRegion(void) {
  uintptr_t start = reinterpret_cast<uintptr_t>(&RTSCCodeStart);
  uintptr_t end = reinterpret_cast<uintptr_t>(&RTSCCodeEnd);
  int outside = 0;
  auto check = [&](uintptr_t address) {
    if (start <= address && address <= end) return;
    outside++;
    printf("\n");
    printf("RTS: ");
    printf("*** Internal Failure: ");
    printf("Runtime C code function %x not contained in RTSCCode region %x to %x\n",
           static_cast<unsigned>(address), static_cast<unsigned>(start), static_cast<unsigned>(end));
  };
  check(start + 1);
  check(end - 1);
  for (const void *member : kMembers) check(reinterpret_cast<uintptr_t>(member));
  return outside;
}
