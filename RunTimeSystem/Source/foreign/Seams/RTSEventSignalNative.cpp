/*
 * Reads none of its arguments; any call ends the process with code 17.
 */
#include <cstdint>
#include "NotBuilt.h"
extern "C" void RTSEventSignalNative(void *, const uint32_t *, uint32_t) {
    SeamNotBuilt("RTSEventSignalNative");
}
