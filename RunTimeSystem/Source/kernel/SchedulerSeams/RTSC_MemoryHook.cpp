// Placeholder for the memory hook, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSC_MemoryHook.
// An empty function by definition.
extern "C" void RTSC_MemoryHook(void) {}
