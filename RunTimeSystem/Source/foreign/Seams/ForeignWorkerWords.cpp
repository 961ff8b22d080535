#include <cstdint>
#include "RTSLayout.h"
// Per-worker words of a foreign call, while the workers' own definitions are not built.
extern "C" {
volatile int32_t gActivityCode[MAX_WORKERS] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
volatile int32_t gInSystemCode[MAX_WORKERS];
volatile int32_t gTimeSliceRequest[MAX_WORKERS];
volatile int32_t gDebuggerFreeze[MAX_WORKERS];
}
