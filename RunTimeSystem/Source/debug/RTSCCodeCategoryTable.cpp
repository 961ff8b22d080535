// PCtoRTSCIndexTable: the code category of the ordinary functions of the RTSCCode region, one
// record a stretch from a member's start to the next record's start (the end word 0 closes on
// the next start once the table is sorted at start-up).  The stretches tile the region;
// category 0 marks a stretch that no category names.  This file sees no other declaration of
// the members: it only needs their addresses.
#include <cstdint>
#include "RTSCCode.h"
#include "debug/RTSCodeCategories.h"

#define RTSC_MEMBER(name) extern "C" void name(void);
#include "RTSCCodeMembers.def"
#undef RTSC_MEMBER

#define FROM(f, category) {reinterpret_cast<uint32_t>(&f), 0, category}

extern "C" PCIndexRecord PCtoRTSCIndexTable[] = {
    {0, reinterpret_cast<uint32_t>(&RTSCCodeStart), CODE_TYPE_NONEXECUTABLE},
    // Console locks and print helpers, the disaster locks and the API failure report, exit.
    FROM(RTSThunkConsoleLock, 10),
    FROM(RTSC_C_Disaster, 10),
    FROM(RTSC_CurrentWorkerNumber, 10),
    FROM(RTSC_MIRVALDOThread_ConsoleLockStreamDisaster, 10),
    FROM(RTSC_Exit, 8),
    FROM(RTSC_WindowsApiFailure, 10),
    FROM(RTSC_ExitThread, 8),
    FROM(RTSC_Sleep, 9),
    FROM(RTSC_PrintCompiledWithCanaries, 10),
    // Memory: free lists and records, virtual memory and pages, left-over memory, pools.
    FROM(RTSC_PushSharedARQueue, 33),
    FROM(RTSC_AllocateActivationRecord, 33),
    FROM(RTSC_MemoryHook, 33),
    FROM(RTSC_VirtualAlloc, 33),
    FROM(RTSC_InitGeneralPool, 34),
    FROM(RTSC_VirtualAllocLargePages, 33),
    FROM(RTSC_IsGeneralPoolRange, 33),
    FROM(RTSC_GeneralPoolPut, 33),
    FROM(AddLeftOverMemory, 33),
    FROM(RTSC_PlainChunkClass, 37),
    FROM(RTSC_PoolFree, 38),
    FROM(RTSC_NewPool, 34),
    FROM(RTSC_ReleasePool, 35),
    FROM(RTSC_RecordNewCaller, 102),
    // Fatal stops and their reports.
    FROM(RTSC_StopPrintStackTopPCs, 0),
    FROM(RTSC_PrintTrace, 0),
    // Interrupting grains.
    FROM(RTSC_InterruptParentGranule, 43),
    FROM(RTSC_InterruptAndDoomGranule, 57),
    FROM(RTSC_GrainAbortCore, 43),
    FROM(RTSC_InterruptAndRecruitGranule, 71),
    FROM(RTSC_TeamAbortMembers, 0),
    // The library's helpers; the set trees' checks and dumps.
    FROM(RTSC_PutNaturalText, 0),
    FROM(RTSC_ArrayHeaderFailure, 0),
    FROM(RTSC_Set4New, 0),
    FROM(RTSC_BTreeSanityCheck, 103),
    // Locations up to the location line, the backtrace and the semaphore dumps.
    FROM(RTSC_IsReportReadable, 10),
    FROM(RTSIsAREntryCode, 0),
    FROM(RTSC_Backtrace, 10),
    FROM(RTSC_PrintSemaphoreWaiters, 10),
    FROM(RTSC_LookupPCCategory, 0),
    {reinterpret_cast<uint32_t>(&RTSCCodeEnd), 0xFFFFFFFF, CODE_TYPE_NONEXECUTABLE},
    {0xFFFFFFFF, 0xFFFFFFFF, CODE_TYPE_NONEXECUTABLE},
};
static_assert(sizeof PCtoRTSCIndexTable == PC_TO_RTSC_RECORDS * sizeof(PCIndexRecord));
