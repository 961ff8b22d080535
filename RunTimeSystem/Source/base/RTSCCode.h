// The RTSCCode region: the ordinary functions that a worker may be running while a grain is
// current.  Program-counter classification treats a PC in [RTSCCodeStart, RTSCCodeEnd) as
// code of the ordinary functions, so every such function is placed in one contiguous code
// region.  The linker sorts .text$ sections by name; the markers sit in the first and the
// last of the three sections, every member in the middle one.
//
// A member is written as   extern "C" RTSC_CODE void Name(...) { ... }
// and its name is added to RTSCCodeMembers.def.  The build checks after linking that every
// member, and every clone or cold part the compiler split off a member, lies inside.
#pragma once

#define RTSC_CODE __attribute__((section(".text$rtsc_m")))

#ifndef __ASSEMBLER__
extern "C" {
void RTSCCodeStart(void);   // never called: a trap instruction followed by a return
void RTSCCodeEnd(void);
int RTSC_CheckRTSCCodeRegion(void);   // number of members found outside
}
#endif
