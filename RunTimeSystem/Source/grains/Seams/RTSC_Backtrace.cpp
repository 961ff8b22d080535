// Placeholder for the printer RTSC_Backtrace until its owner builds it (one archive member).
#include <cstdint>
extern "C" void StopsSeamPrinterNotBuilt(const char *name);
extern "C" void RTSC_Backtrace(uint32_t, uint32_t) { StopsSeamPrinterNotBuilt("RTSC_Backtrace"); }
