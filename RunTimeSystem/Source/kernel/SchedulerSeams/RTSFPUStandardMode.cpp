// Placeholder for the workers' x87 control word, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSFPUStandardMode.
#include <cstdint>
#include "RTSRecords.h"
extern "C" const uint32_t RTSFPUStandardMode;
const uint32_t RTSFPUStandardMode = RTS_FPU_STANDARD_MODE;
