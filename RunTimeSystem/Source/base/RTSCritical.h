// Critical regions (RTSCritical.S): the class of an interrupted program counter, read by the
// clock tick's preemption and by the abort core before they redirect a grain.
#pragma once
#include <cstdint>

extern "C" {
// The class of an interrupted program counter; *datum gets what the class names.
int RTSC_ClassifyInterruptPC(uint32_t pc, uint32_t *datum);
}
