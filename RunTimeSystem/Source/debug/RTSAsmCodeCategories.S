// PCtoRTSASMIndexTable: the code category of every stretch of the register-level code, one
// record {start, end, category} a stretch, unsorted here and sorted at start-up under -Dp.  The
// stretches tile the code: a record whose end is 0 reaches to the start of the next record once
// the table is sorted, and category 0 marks a stretch that no category names.  Written here,
// where every routine's own symbol can be named.
#include "RTSPrelude.inc"
#include "debug/RTSDiagnostics.h"

.macro STRETCH start, end, category
        .long   \start, \end, \category
.endm
.macro FROM start, category
        .long   \start, 0, \category
.endm

        .data
        .balign 4
        .globl  _PCtoRTSASMIndexTable
_PCtoRTSASMIndexTable:
        STRETCH 0, _RTSAsmCodeStart, CODE_TYPE_NONEXECUTABLE
        // Scheduler, worker start, main grain, preemption.
        STRETCH _RTSGetReadyGranule, _RTSYield, 12
        STRETCH _RTSYield, _RTSstart, 16
        STRETCH _RTSResumePreemptedGrainFPU, _RTSResumePreemptedGrainEnd, 16
        STRETCH _RTSEnableCanaryChecking, _RTSPreemptionEnd, 17
        STRETCH _RTSWorkerThreadStart, _RTSGetReadyGranule, 17
        STRETCH _RTSCallMain, _RTSMainGrainTermination, 17
        STRETCH _RTSMainGrainTermination, _RTSend, 18
        STRETCH _RTSClassifyInterruptPC, _RTSCloneExitReturn, 40
        STRETCH _RTSCloneExitReturn, _RTSCriticalEnd, 43
        STRETCH _RTSPreemptionStart, _RTSResumePreemptedGrainFPU, 16
        // Memory: the block allocators, the allocation entry of the ordinary functions, the
        // return and trimming of the free lists, pools and chunks.
        STRETCH _RTSBuddyAllocatorStart, _RTSBuddyAllocatorEnd, 33
        STRETCH _RTSARBuddyAllocatorStart, _RTSARBuddyAllocatorEnd, 33
        STRETCH _RTSARBuddyAllocatorEnd, _RTSTrimQueuesEnd, 33
        STRETCH _RTSNewPool, _RTSChunkNew, 34
        STRETCH _RTSChunkNew, _RTSChunkFree, 37
        STRETCH _RTSChunkFree, _RTSChunkFreeTagged, 38
        STRETCH _RTSChunkFreeTagged, _RTSChunkFreeDebug, 40
        STRETCH _RTSChunkFreeDebug, _RTSChunkFreeTaggedDebug, 38
        STRETCH _RTSChunkFreeTaggedDebug, _RTSReleasePoolDebug, 40
        FROM    _RTSReleasePoolDebug, 35
        FROM    _RTSFFNondynamicReference, 0
        FROM    _RTSSearchCSTable, 0
        // Static forks; the partial-order fork start shares its code with the one-child fork.
        STRETCH _RTSForkOnlyStaticGranule, _RTSPOSignalFollower, 48
        STRETCH _RTSPOSignalFollower, _RTSParallelStaticGranuleDie, 50
        FROM    _RTSParallelStaticGranuleDie, 49
        // Fatal stops, and the backtraces they print.
        FROM    _RTSStopAllWorkers, 0
        FROM    _RTSPrintBackTrace, 19
        // Exceptions.
        FROM    _RTSExceptionsStart, 39
        FROM    _RTSFreeExceptionObject, 40
        FROM    _RTSAcknowledgeException, 41
        FROM    _RTSExceptionReplace, 40
        // Aborts and the hand-over of exceptions between grains.
        FROM    _RTSAbortsStart, 43
        FROM    _RTSExitDelayAbortRegion, 45
        FROM    _RTSDeliverDelayedAbort, 43
        FROM    _RTSGrainAbortCore, 106
        FROM    _RTSRaiseAtResume, 43
        FROM    _RTSGrainPropagate, 40
        // Events.
        FROM    _RTSEventsStart, 65
        FROM    _RTSEventWaitSingle0, 64
        FROM    _RTSEventSignal0, 66
        FROM    _RTSEventWakeWaiters, 65
        FROM    _RTSEventWaitStaticMultiple0, 64
        // Dynamic grains.
        FROM    _RTSDynamicGrainsStart, 56
        FROM    _RTSSpawnGranuleDie, 53
        FROM    _RTSGrainDoom, 57
        STRETCH _RTSGrainDoomResume, _RTSGrainDestroy, 77
        STRETCH _RTSGrainDestroy, _RTSGrainTryWait, 53
        STRETCH _RTSGrainTryWait, _RTSGranuleEventWaitSingle, 61
        STRETCH _RTSGranuleEventWaitSingle, _RTSGrainInspect, 62
        STRETCH _RTSGrainInspect, _RTSGrainException, 58
        FROM    _RTSGrainException, 40
        // Semaphores; remove-resource and add-resource are second names of lock and unlock.
        STRETCH _RTSSemaphoreInitialize, _RTSSemaphoreDestroy, 78
        STRETCH _RTSSemaphoreDestroy, _RTSSemaphoreResources, 86
        STRETCH _RTSSemaphoreResources, _RTSSemaphoreTryLock, 82
        STRETCH _RTSSemaphoreTryLock, _RTSSemaphoreLock, 81
        STRETCH _RTSSemaphoreLock, _RTSSemaphoreUnlock, 79
        STRETCH _RTSSemaphoreUnlock, _RTSSemaphoreReset, 80
        STRETCH _RTSSemaphoreReset, _RTSSemaphoresEnd, 85
        FROM    _RTSSemaphoresEnd, 0
        // Teams, one category per operation; a member's start stubs are its draft's, its ends by
        // a leave or an exception the discharge's and the exception handling's.  The team status
        // table lies among the register-level code.
        STRETCH _RTSMapInternalTeamStatusToSymbol, _RTSMapInternalTeamStatusToSymbolEnd, 105
        FROM    _RTSMapInternalTeamStatusToSymbolEnd, 0
        STRETCH _RTSTeamInitialize, _RTSTeamInspect, 67
        STRETCH _RTSTeamInspect, _RTSTeamEventTryWait, 69
        STRETCH _RTSTeamEventTryWait, _RTSTeamLeave, 75
        STRETCH _RTSTeamLeave, _RTSTeamDraft0, 74
        STRETCH _RTSTeamDraft0, _RTSTeamLeaveByException, 70
        STRETCH _RTSTeamLeaveByException, _RTSTeamRecruit, 40
        STRETCH _RTSTeamRecruit, _RTSTeamReset, 71
        STRETCH _RTSTeamReset, _RTSTeamDestroy, 72
        STRETCH _RTSTeamDestroy, _RTSTeamAbort, 68
        STRETCH _RTSTeamAbort, _RTSTeamPropagate, 73
        STRETCH _RTSTeamPropagate, _RTSTeamEventWaitSingle, 40
        FROM    _RTSTeamEventWaitSingle, 76
        // The library.
        FROM    _RTSStringHeaderInitialize, 31
        FROM    _RTSPutSpace, 100
        FROM    _RTSPutBits, 20
        FROM    _RTSClockInuS, 21
        FROM    _RTSRandomNatural, 102
        FROM    _RTSNaturalPower, 24
        FROM    _RTSRaiseArithmeticException, 39
        FROM    _RTSCharacterOrdinal, 23
        FROM    _RTSMemoryMove, 26
        FROM    _RTSDynamicArray1DDestroyN, 32
        FROM    _HGSet4New, 87
        FROM    _HGSet4Add, 89
        FROM    _HGSet4Delete, 91
        FROM    _HGSet4Size, 92
        FROM    _HGSet4Member, 90
        FROM    _HGSet4ChooseNode, 93
        FROM    _HGSet4Destroy, 94
        FROM    _HGSet4Free, 95
        FROM    _HGSet4EnumeratorCreate, 96
        FROM    _HGNodeNew, 97
        FROM    _HGNodeFree, 98
        FROM    _HGGetFloat, 99
        // Foreign calls, and the locators of the reports.
        FROM    _RTSForeignCall, 20
        FROM    _RTSPCToLocation, 19
        STRETCH _RTSAsmCodeEnd, 0xFFFFFFFF, CODE_TYPE_NONEXECUTABLE
        STRETCH 0xFFFFFFFF, 0xFFFFFFFF, CODE_TYPE_NONEXECUTABLE
_PCtoRTSASMIndexTableEnd:

        .section .rdata,"dr"
        .balign 4
        .globl  _PCtoRTSASMIndexCount
_PCtoRTSASMIndexCount:
        .long   (_PCtoRTSASMIndexTableEnd - _PCtoRTSASMIndexTable) / PC_INDEX_RECORD_SIZE
