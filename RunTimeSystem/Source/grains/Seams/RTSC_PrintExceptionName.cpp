// Placeholder for the printer RTSC_PrintExceptionName until its owner builds it (one archive member).
#include <cstdint>
extern "C" void StopsSeamPrinterNotBuilt(const char *name);
extern "C" void RTSC_PrintExceptionName(uint32_t) { StopsSeamPrinterNotBuilt("RTSC_PrintExceptionName"); }
