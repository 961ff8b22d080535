// Placeholder for the code area's start, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines gLoadedCodeStart.
extern "C" void *gLoadedCodeStart;
void *gLoadedCodeStart;
