/*
 * Defines one shared word, zero at start; volatile alone makes no increment atomic.
 */
#include <cstdint>
extern "C" {
volatile int32_t gPendingForeignCompletions = 0;
}
