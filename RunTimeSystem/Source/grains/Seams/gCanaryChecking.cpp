// Placeholder for the canary switch of another subsystem, until its owner builds it: nothing can
// set it before then. One member of an archive linked after the run-time objects.
#include <cstdint>
extern "C" uint32_t gCanaryChecking;
uint32_t gCanaryChecking = 0;
