// Placeholder for the program's main entry, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines gProgramEntry.
#include "SeamNotBuilt.h"
extern "C" void *gProgramEntry;
extern "C" void RTSC_ProgramEntryNotBuilt(void);
void *gProgramEntry = reinterpret_cast<void *>(&RTSC_ProgramEntryNotBuilt);

// Entered by a call from the main grain: continue on the native stack.
extern "C" void RTSC_ProgramEntryNotBuilt(void) {
    __asm__ volatile("mov %%fs:0x14, %%esp" ::: "memory");
    SeamNotBuilt("gProgramEntry");
}
