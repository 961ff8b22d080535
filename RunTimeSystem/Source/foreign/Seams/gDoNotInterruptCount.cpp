#include <cstdint>
#include "RTSLayout.h"
// Every worker starts not interruptible; it lowers its own word when it enters the scheduler.
extern "C" {
volatile int32_t gDoNotInterruptCount[MAX_WORKERS] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
}
