// Placeholder for the printer RTSC_PrintFunctionName until its owner builds it (one archive member).
#include <cstdint>
extern "C" void StopsSeamPrinterNotBuilt(const char *name);
extern "C" void RTSC_PrintFunctionName(uint32_t) { StopsSeamPrinterNotBuilt("RTSC_PrintFunctionName"); }
