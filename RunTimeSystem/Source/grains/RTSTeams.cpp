// Teams: the abort of every member of a team, run on the caller's native stack while the caller
// holds the team's member list.
#include <cstdint>
#include "RTSCCode.h"
#include "RTSRecords.h"
#include "RTSConsole.h"

extern "C" {
void RTSC_GrainAbortCore(GrainRecord *t, void *x, GrainRecord *current);
extern uint8_t RTSExternalAbortObject[];

// Each member from first onward, the next one read before each abort: an aborted member cannot
// leave the list meanwhile, since its leave needs the list.
RTSC_CODE void RTSC_TeamAbortMembers(GrainRecord *first, GrainRecord *current) {
  for (GrainRecord *g = first; reinterpret_cast<uint32_t>(g) != GR_TEAM_LIST_END;) {
    GrainRecord *next = g->teamNext;
    RTSC_GrainAbortCore(g, RTSExternalAbortObject, current);
    g = next;
  }
}

// The trace tag of an end by exception, as the ending grain's worker prints it.
RTSC_CODE void RTSC_PrintSpawnExceptionTag(void) {
  RTSC_ConsoleLockStream();
  RTSC_Print("RTSSpawnGranuleEH");
  RTSC_ConsoleUnlockStream();
}
}
