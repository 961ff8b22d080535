// Test grains for the scheduler tests. A test grain record uses reserved words of its
// GrainRecord for what the test checks.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"

#define TG_RAN_ON 0x54      /* worker number of the last run */
#define TG_RUNS 0x58        /* times run */
#define TG_SEQUENCE 0x5c    /* order of the first run among all test grains */
#define TG_FINISHED_SEEN 0x60  /* gProgramFinished when it ran */

        .data
        .globl  _gTestGrainCount, _gTestGrains, _gTestDone, _gTestSequence
        .globl  _gTestMainWorker, _gTestWaitGaveUp, _gTestLog, _gTestLogLength
        .globl  _gTestYieldRounds, _gTestExternalGrain
        .globl  _gRaceGrain, _gRaceRounds, _gRaceNormalRuns, _gRaceDivertedRuns, _gRaceStackTop
_gTestGrainCount:   .long 0      // grains the main grain queues
_gTestGrains:       .long 0      // address of the first of them (records GRAIN_RECORD_SIZE apart)
_gTestDone:         .long 0
_gTestSequence:     .long 0
_gTestMainWorker:   .long -1
_gTestWaitGaveUp:   .long 0
_gTestLogLength:    .long 0
_gTestYieldRounds:  .long 0
_gTestExternalGrain: .long 0
_gRaceGrain:        .long 0
_gRaceRounds:       .long 0
_gRaceNormalRuns:   .long 0
_gRaceDivertedRuns: .long 0
_gRaceStackTop:     .long 0
_gTestLog:          .fill 1024, 4, 0

        .text
        .globl  _TestMainQueueAndWait, _TestMainQueueOnly, _TestMainEnd
        .globl  _TestGrainRecordRun, _TestGrainYieldLoop, _TestGrainExitThread
        .globl  _TestRuleABody, _TestRuleBBody, _TestClaimPairBody, _TestChildEndsBody

// Main grain: queue every test grain at the head of the own queue; with more than one
// worker, wait until all of them have run elsewhere, then end the main grain.
_TestMainQueueAndWait:
        call    .Lqueue_all
        cmp     dword ptr [_gWorkerCount], 1
        je      2f
        mov     ecx, 3000000000         // guard against a hang: give up eventually
1:      mov     eax, [_gTestDone]
        cmp     eax, [_gTestGrainCount]
        je      2f
        pause
        dec     ecx
        jnz     1b
        mov     dword ptr [_gTestWaitGaveUp], 1
2:      jmp     _RTSMainGrainTermination

_TestMainQueueOnly:
        call    .Lqueue_all
        jmp     _RTSMainGrainTermination

_TestMainEnd:
        mov     eax, THREAD_ID
        mov     [_gTestMainWorker], eax
        jmp     _RTSMainGrainTermination

.Lqueue_all:
        mov     eax, THREAD_ID
        mov     [_gTestMainWorker], eax
        mov     esi, LOCAL_READYQ
        mov     edi, [_gTestGrains]
        mov     ecx, [_gTestGrainCount]
        test    ecx, ecx
        jz      2f
1:      push    ecx
        PUSH_HEAD esi, edi, edx
        pop     ecx
        add     edi, GRAIN_RECORD_SIZE
        dec     ecx
        jnz     1b
2:      ret

// Record where and when the grain ran, then end it.
.macro RECORD_RUN
        mov     eax, THREAD_ID
        mov     [ebx + TG_RAN_ON], eax
        lock inc dword ptr [ebx + TG_RUNS]
        mov     eax, 1
        lock xadd [_gTestSequence], eax
        mov     [ebx + TG_SEQUENCE], eax
        mov     eax, [_gProgramFinished]
        mov     [ebx + TG_FINISHED_SEEN], eax
        // The dispatch left slot 62 = this grain and the state = this worker.
        cmp     GCB, ebx
        jne     .Lbad_dispatch\@
        mov     eax, THREAD_ID
        cmp     [ebx + GR_STATE], eax
        je      .Lgood_dispatch\@
.Lbad_dispatch\@:
        mov     dword ptr [ebx + TG_RAN_ON], -2
.Lgood_dispatch\@:
.endm

.macro END_GRAIN
        lock inc dword ptr [_gTestDone]
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule
.endm

_TestGrainRecordRun:
        RECORD_RUN
        END_GRAIN

// Log the grain's address and yield, gTestYieldRounds times.
_TestGrainYieldLoop:
        RECORD_RUN
        mov     esi, [_gTestYieldRounds]
1:      mov     eax, 1
        lock xadd [_gTestLogLength], eax
        mov     [_gTestLog + 4 * eax], ebx
        push    esi
        call    _RTSYield
        pop     esi
        dec     esi
        jnz     1b
        END_GRAIN

// Ends its worker's thread without going through the scheduler.
_TestGrainExitThread:
        RECORD_RUN
        mov     esp, NATIVE_SP
        push    3
        call    [__imp__ExitThread@4]

// Main grain: queue the race grain with its normal resume address and yield to it, many
// times, while a native thread tries to divert it in the queue.
        .globl  _TestMainDispatchRace, _TestRaceNormal, _TestRaceDiverted
_TestMainDispatchRace:
        mov     esi, [_gRaceRounds]
1:      mov     edi, [_gRaceGrain]
        mov     dword ptr [edi + GR_RESUME], offset _TestRaceNormal
        mov     eax, [_gRaceStackTop]
        mov     [edi + GR_SAVED_ESP], eax
        push    esi
        mov     esi, LOCAL_READYQ
        PUSH_HEAD esi, edi, edx
        call    _RTSYield
        pop     esi
        dec     esi
        jnz     1b
        jmp     _RTSMainGrainTermination

_TestRaceNormal:
        inc     dword ptr [_gRaceNormalRuns]
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule
_TestRaceDiverted:
        inc     dword ptr [_gRaceDivertedRuns]
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule

// Bodies of the ready-queue macros for the register-call harness (entered by a jump): each
// leaves at exit 2 when the macro takes its branch (the policy queues the child, the claim
// succeeds, the ending child was the last) and at the return point otherwise.
// edx = the WorkerRecord.
_TestRuleABody:
        FORK_POLICY_RULE_A edx, ecx, _RegisterCallExit2
        jmp     _RegisterCallReturned
_TestRuleBBody:
        FORK_POLICY_RULE_B edx, ecx, _RegisterCallExit2
        jmp     _RegisterCallReturned
// esi = the GrainRecord, edi = the state word expected.
_TestClaimPairBody:
        GRAIN_CLAIM_PAIR esi, edi
        jz      _RegisterCallExit2
        jmp     _RegisterCallReturned
// edx = the GrainRecord.
_TestChildEndsBody:
        GRAIN_CHILD_ENDS edx, _RegisterCallExit2
        jmp     _RegisterCallReturned
