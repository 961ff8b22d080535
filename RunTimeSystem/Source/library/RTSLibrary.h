// What the other rooms read of the language library: the seed of the random floats and the
// set tests that a foreign function runs.
#pragma once
#include <cstdint>

extern "C" {
// The state of the random floats; written by the library only (and by tests).
extern uint64_t gRandomFloatState;
// Mixes the bits into the state of the random floats (start-up, once the clock is read).
void RTSC_SeedRandomFloat(uint64_t bits);

// The set tests: the sanity check and the dump of the set in *set.
void RTSC_TestBTree(const uint32_t *set);
void RTSTestFn(const uint32_t *set);
}
