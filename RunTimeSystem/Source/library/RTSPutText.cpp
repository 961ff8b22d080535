// The ordinary functions behind the PUT routines, and the state of the double generator.
// Whole numbers go through the wide printf of the run-time system; a program's doubles go
// through the platform runtime's form so that infinities and NaNs read as they do there.
#include "library/RTSLibrary.h"
#include <cstdint>
#include <cstring>
#include "RTSCCode.h"
#include "RTSConsole.h"
#include "RTSPrintf.h"

extern "C" {
// Low word first; start-up mixes the time-stamp counter into it.
uint64_t gRandomFloatState = 0x0139408DCBBF7A44ull;

void RTSC_SeedRandomFloat(uint64_t bits) { gRandomFloatState ^= bits; }

RTSC_CODE void RTSC_PutNaturalText(uint32_t value) { RTSC_wprintf(L"%u", value); }

RTSC_CODE void RTSC_PutHexadecimalText(uint32_t value) { RTSC_wprintf(L"%X", value); }

RTSC_CODE void RTSC_PutIntegerText(uint32_t value) {
  RTSC_wprintf(L"%+i", static_cast<int32_t>(value));
}

// A string's units; its line separators become the single unit LF.
RTSC_CODE void RTSC_PutReferenceText(const uint16_t *units, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) RTSC_PutWideChar(units[i] == 0x2028 ? 0x0A : units[i]);
}

RTSC_CODE void RTSC_PutFloatText(uint32_t low, uint32_t high) {
  uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  RTSPlatformWprintf(L"%f", value);
}
}
