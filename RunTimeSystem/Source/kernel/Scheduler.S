// The worker start, the scheduler, yield and the main grain's body.
// All of this code lies in the area that is never preempted or interrupted; the main grain's
// body and termination also lie between RTSstart and RTSend.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"

        .text
        .globl  _RTSDoNotAbortSchedulerStart, _RTSDoNotAbortSchedulerEnd
        .globl  _RTSWorkerThreadStart, _RTSGetReadyGranule, _RTSYield
        .globl  _RTSstart, _RTSend, _RTSCallMain, _RTSMainGrainTermination
        .globl  _RTSReadTimeStamp

        .p2align 4
_RTSDoNotAbortSchedulerStart:

// uint64_t RTSReadTimeStamp(void): full fence, then the time-stamp counter in edx:eax.
_RTSReadTimeStamp:
        mfence
        rdtsc
        ret

// Worker start, on the worker's native stack, entered from WorkerThreadEntry (never returns).
        .p2align 4
_RTSWorkerThreadStart:
        xor     ebp, ebp
        cmp     dword ptr [_gDebugMode], 0
        jne     1f
        push    offset _RTSTrapHandler
        push    SEH_HEAD
        mov     SEH_HEAD, esp
1:      mov     NATIVE_SP, esp
        mov     edi, THREAD_ID
        mov     eax, TEB_LINEAR
        mov     [_gWorkerTeb + 4 * edi], eax
        // The slots must name this worker's own record.
        mov     esi, LOCAL_READYQ
        mov     eax, edi
        shl     eax, WORKER_RECORD_SHIFT
        add     eax, offset _gWorkerRecords
        cmp     esi, eax
        jne     .Lstart_bad_record
        cmp     [esi + WR_INDEX], edi
        jne     .Lstart_bad_record
        mov     ecx, edi
        mov     eax, 1
        shl     eax, cl
        cmp     [esi + WR_BIT], eax
        jne     .Lstart_bad_record
        not     eax
        cmp     [esi + WR_NOTBIT], eax
        jne     .Lstart_bad_record
        finit
        sub     esp, 28
        fnstenv [esp]
        movzx   eax, word ptr [esp + 8]
        add     esp, 28
        cmp     eax, 0xFFFF
        jne     .Lstart_bad_fpu
        fldcw   word ptr [_RTSFPUStandardMode]
        // Start barrier: no worker runs a grain before every worker has started.
        lock dec dword ptr [_gWorkersStarting]
2:      cmp     dword ptr [_gWorkersStarting], 0
        je      3f
        push    0
        call    _RTSC_Sleep
        add     esp, 4
        jmp     2b
3:      mov     ebx, offset _IdleGrain
        mov     GCB, ebx
        mov     byte ptr [_gWorkerAlive + edi], 1
        dec     dword ptr [_gDoNotInterruptCount + 4 * edi]
        mov     eax, [esi + WR_BIT]
        lock or [_gLiveWorkersMask], eax
        jmp     _RTSGetReadyGranule

.Lstart_bad_record:
        push    offset .Lmsg_bad_record
        call    _RTSC_SchedulerAssertionFailed
.Lstart_bad_fpu:
        push    offset .Lmsg_bad_fpu
        call    _RTSC_SchedulerAssertionFailed

// The scheduler: entered by a jump once the current grain is saved or abandoned. Runs on the
// native stack and never returns. esi = own WorkerRecord, edi = own worker number,
// ebp = victim number.
        .p2align 4
_RTSGetReadyGranule:
        mov     esp, NATIVE_SP
.Lsched_own:
        mov     esi, LOCAL_READYQ
        mov     edi, [esi + WR_INDEX]
        cmp     dword ptr [esi + WR_HEAD], 0
        jne     .Lsched_own_list
        // The list is empty: the deque's top is the newest grain.
        mov     edx, [esi + WR_DEQUE_TOP]
        cmp     edx, [esi + WR_DEQUE_BOTTOM]
        je      .Lsched_own_list
        dec     edx
        CLAIM_DEQUE_SLOT esi, edx, ebx, edi
        // A thief took it, the last one: look again.
        jne     .Lsched_own
        // The ready bit stays, as at a join in place; the next look at an empty queue clears it.
        mov     [esi + WR_DEQUE_TOP], edx
        DISPATCH_CLAIMED ebx
.Lsched_own_list:
        TAKE_OWN_QUEUE_LOCK esi
        mov     ebx, [esi + WR_HEAD]
        test    ebx, ebx
        jz      .Lsched_own_empty
        // Pop the newest grain.
        mov     ecx, [ebx + GR_STATE]
        dec     dword ptr [esi + WR_LENGTH]
        cmp     ecx, offset _EndOfReadyQueueMarker
        jne     1f
        mov     eax, [esi + WR_DEQUE_TOP]
        cmp     eax, [esi + WR_DEQUE_BOTTOM]
        jne     2f
        CLEAR_READY_BIT esi, eax
2:      xor     ecx, ecx
1:      mov     [esi + WR_HEAD], ecx
        RELEASE_LOCK [esi+WR_QUEUE_LOCK]
        DISPATCH ebx, edi

.Lsched_own_empty:
        // A thief may have emptied the list while the deque still holds grains.
        mov     eax, [esi + WR_DEQUE_TOP]
        cmp     eax, [esi + WR_DEQUE_BOTTOM]
        je      1f
        RELEASE_LOCK [esi+WR_QUEUE_LOCK]
        jmp     .Lsched_own
1:      CLEAR_READY_BIT esi, eax
        RELEASE_LOCK [esi+WR_QUEUE_LOCK]

        // Random victim among the workers whose ready bit is set.
.Lsched_victim:
        mov     edx, [_gReadyWorkersMask]
        test    edx, edx
        jz      .Lsched_spin
        mov     eax, [_gStealRandomState]
        mov     ecx, eax
        shl     ecx, 13
        xor     eax, ecx
        mov     ecx, eax
        shr     ecx, 17
        xor     eax, ecx
        mov     ecx, eax
        shl     ecx, 5
        xor     eax, ecx
        mov     [_gStealRandomState], eax
        and     eax, [_gVictimMask]
        mov     ecx, eax
        and     ecx, 31
        mov     eax, -1
        shl     eax, cl
        and     eax, edx
        bsf     ebp, eax
        jnz     1f
        bsf     ebp, edx
1:      cmp     ebp, edi
        je      .Lsched_own

        // Steal attempt on victim ebp.
.Lsched_steal:
        cmp     ebp, edi
        je      .Lsched_self_victim
        inc     dword ptr [_gStealAttempts]
        mov     edx, ebp
        shl     edx, WORKER_RECORD_SHIFT
        add     edx, offset _gWorkerRecords
        TAKE_LOCK_BACKOFF [edx+WR_STEAL_LOCK], _gStealSyncStatistics
        // The deque's bottom grain is the victim's oldest.
.Lsteal_deque:
        // A size, not an equality test: a thief that took a grain whose push had not yet
        // stored its top leaves bottom one above the top it read before.
        mov     ecx, [edx + WR_DEQUE_BOTTOM]
        mov     eax, [edx + WR_DEQUE_TOP]
        sub     eax, ecx
        jle     .Lsteal_list
        CLAIM_DEQUE_SLOT edx, ecx, ebx, edi
        // The owner took it: look again.
        jne     .Lsteal_deque
        // The victim's ready bit stays: the next thief that finds the queue empty clears it,
        // off the way from the steal to the grain's start.
        inc     ecx
        mov     [edx + WR_DEQUE_BOTTOM], ecx
        inc     dword ptr [_gSteals]
        RELEASE_LOCK [edx+WR_STEAL_LOCK]
        DISPATCH_CLAIMED ebx
.Lsteal_list:
        cmp     dword ptr [edx + WR_HEAD], 0
        jne     1f
        CLEAR_READY_BIT edx, eax
        call    .Lsched_recheck_bit
        RELEASE_LOCK [edx+WR_STEAL_LOCK]
        jmp     .Lsched_next_victim
1:      TAKE_LOCK_BACKOFF [edx+WR_QUEUE_LOCK], _gLocalQueueStatistics
        RELEASE_LOCK [edx+WR_STEAL_LOCK]
        mfence
        cmp     dword ptr [edx + WR_HEAD], 0
        jne     2f
        CLEAR_READY_BIT edx, eax
        call    .Lsched_recheck_bit
        RELEASE_LOCK [edx+WR_QUEUE_LOCK]
        jmp     .Lsched_next_victim
        // Take the oldest grain, from the tail.
2:      inc     dword ptr [_gSteals]
        mov     ebx, [edx + WR_TAIL]
        dec     dword ptr [edx + WR_LENGTH]
        cmp     ebx, [edx + WR_HEAD]
        jne     3f
        // The list is empty before the bit is cleared, or the look again would find the grain.
        mov     dword ptr [edx + WR_HEAD], 0
        CLEAR_READY_BIT edx, eax
        call    .Lsched_recheck_bit
        jmp     4f
3:      mov     eax, [ebx + GR_BACK_LINK]
        mov     [edx + WR_TAIL], eax
        mov     dword ptr [eax + GR_STATE], offset _EndOfReadyQueueMarker
4:      RELEASE_LOCK [edx+WR_QUEUE_LOCK]
        mfence
        DISPATCH ebx, edi

        // Next victim: the next set bit above the last victim, skipping the own worker.
.Lsched_next_victim:
        mov     edx, [_gReadyWorkersMask]
        test    edx, edx
        jz      .Lsched_spin
        lea     ecx, [ebp + 1]
        cmp     ecx, edi
        jne     1f
        inc     ecx
1:      and     ecx, 31
        mov     eax, -1
        shl     eax, cl
        and     eax, edx
        bsf     ebp, eax
        jnz     2f
        bsf     ebp, edx
2:      cmp     ebp, edi
        je      .Lsched_own
        jmp     .Lsched_steal

        // Spin phase: growing busy waits, watching the ready mask and the neighbour's queue.
.Lsched_spin:
        inc     dword ptr [_gIdleSpinStatistics + SPINSTAT_RETRIES]
        xor     ecx, ecx
.Lsched_spin_round:
        SPINSTAT_ADD_ITERATIONS _gIdleSpinStatistics, ecx
        inc     dword ptr [_gIdleSpinStatistics + SPINSTAT_DELAYS]
        // The mask is watched at every pause, so a thief starts within one pause of a push
        // however long the current wait has grown.
        lea     eax, [ecx + 1]
1:      pause
        cmp     dword ptr [_gReadyWorkersMask], 0
        jne     .Lsched_victim
        dec     eax
        jnz     1b
        call    .Lsched_neighbour
        test    eax, eax
        jz      2f
        inc     dword ptr [_gWorkRediscovered]
        jmp     .Lsched_steal
2:      lea     ecx, [ecx + ecx + 1]
        cmp     ecx, [_gSpinLimit]
        jb      .Lsched_spin_round

        // Sleep phase: ebx = sleep counter t, ecx = the next sleep in ms.
        inc     dword ptr [_gDoNotInterruptCount + 4 * edi]
        lock dec dword ptr [_gAwakeWorkers]
        xor     ebx, ebx
        xor     ecx, ecx
.Lsched_sleep:
        add     [_gIdleSleepMilliseconds], ecx
        inc     dword ptr [_gIdleSleeps]
        push    ecx
        call    _RTSC_Sleep
        add     esp, 4
        call    .Lsched_neighbour
        test    eax, eax
        jz      1f
        lock inc dword ptr [_gAwakeWorkers]
        dec     dword ptr [_gDoNotInterruptCount + 4 * edi]
        inc     dword ptr [_gWorkRediscovered]
        jmp     .Lsched_steal
1:      cmp     dword ptr [_gReadyWorkersMask], 0
        je      2f
        lock inc dword ptr [_gAwakeWorkers]
        dec     dword ptr [_gDoNotInterruptCount + 4 * edi]
        jmp     .Lsched_victim
2:      cmp     dword ptr [_gAwakeWorkers], 0
        je      .Lsched_none_awake
        // Another worker is awake: double up to the limit, trimming once on passing it.
        lea     ebx, [ebx + ebx + 1]
        mov     ecx, ebx
        cmp     ebx, [_gSleepLimit]
        jb      .Lsched_sleep
        lea     eax, [ebx + 1]
        test    eax, ebx
        jnz     3f
        call    .Lsched_trim
3:      mov     ebx, [_gSleepLimit]
        mov     ecx, ebx
        jmp     .Lsched_sleep
.Lsched_none_awake:
        cmp     dword ptr [_gProgramFinished], 0
        je      4f
        cmp     dword ptr [_gPendingForeignCompletions], 0
        jne     4f
        cmp     dword ptr [_gAwakeWorkers], 0
        je      .Lsched_exit_check
4:      inc     ebx
        mov     ecx, 1
        cmp     ebx, [_gSleepLimit]
        jne     .Lsched_sleep
        call    .Lsched_trim
        mov     ecx, [_gSleepLimit]
        jmp     .Lsched_sleep

        // The exit rule held. A native thread queues its grain before it lowers the pending
        // count, so look at every queue and the mask once more before ending.
.Lsched_exit_check:
        mfence
        xor     ebp, ebp
        mov     edx, offset _gWorkerRecords
1:      TEST_QUEUE_EMPTY edx, eax
        jnz     .Lsched_exit_found
        add     edx, WORKER_RECORD_SIZE
        inc     ebp
        cmp     ebp, [_gWorkerCount]
        jb      1b
        cmp     dword ptr [_gReadyWorkersMask], 0
        je      .Lsched_exit
        lock inc dword ptr [_gAwakeWorkers]
        dec     dword ptr [_gDoNotInterruptCount + 4 * edi]
        jmp     .Lsched_victim
.Lsched_exit_found:
        lock inc dword ptr [_gAwakeWorkers]
        dec     dword ptr [_gDoNotInterruptCount + 4 * edi]
        jmp     .Lsched_steal

        // End of the worker: return the free lists, leave the live mask, end the thread.
.Lsched_exit:
        cmp     dword ptr [_gDoNotInterruptCount + 4 * edi], 0
        je      .Lsched_bad_exit
        mov     edx, edi
        call    _RTSReturnThreadARQueues
        mov     esi, LOCAL_READYQ
        mov     edi, [esi + WR_INDEX]
        mov     byte ptr [_gWorkerAlive + edi], 0
        mov     eax, [esi + WR_NOTBIT]
        lock and [_gLiveWorkersMask], eax
        push    0
        call    _RTSC_ExitThread
.Lsched_bad_exit:
        push    offset .Lmsg_bad_exit
        call    _RTSC_SchedulerAssertionFailed

        // The own worker as victim (one worker, or the neighbour is the worker itself): its
        // queue is taken from the head by the owner's pop, never by a steal.
.Lsched_self_victim:
        jmp     .Lsched_own

        // eax = 1 and ebp = neighbour (w + 1) mod n when the neighbour's queue is not empty,
        // else eax = 0. ecx preserved.
.Lsched_neighbour:
        lea     ebp, [edi + 1]
        cmp     ebp, [_gWorkerCount]
        jb      1f
        xor     ebp, ebp
1:      mov     edx, ebp
        shl     edx, WORKER_RECORD_SHIFT
        add     edx, offset _gWorkerRecords
        TEST_QUEUE_EMPTY edx, eax
        setne   al
        movzx   eax, al
        ret

        // A thief cleared the ready bit of victim edx on finding it empty: the owner's push may
        // have found the bit still set meanwhile, so look once more and set it again if work
        // came. eax is clobbered.
.Lsched_recheck_bit:
        mfence
        TEST_QUEUE_EMPTY edx, eax
        jz      1f
        SET_READY_BIT edx, eax
1:      ret

        // Trim the own free lists. ebx, ecx, esi and edi are kept.
.Lsched_trim:
        push    ebx
        push    ecx
        push    esi
        push    edi
        mov     edx, edi
        call    _RTSTrimThreadARQueues
        call    _RTSC_MemoryHook
        pop     edi
        pop     esi
        pop     ecx
        pop     ebx
        ret

// RTSYield: run the next local grain first if there is one; the caller resumes later at its
// return address. Only ebx, ebp and esp are kept.
        .p2align 4
_RTSYield:
        mov     esi, LOCAL_READYQ
        mov     eax, [esi + WR_DEQUE_TOP]
        cmp     eax, [esi + WR_DEQUE_BOTTOM]
        je      .Lyield_list
        // The yielding grain goes behind every queued one: the deque moves to the list first.
        TAKE_LOCK_BACKOFF [esi+WR_STEAL_LOCK], _gStealSyncStatistics
        TAKE_OWN_QUEUE_LOCK esi
        SPILL_DEQUE esi
        RELEASE_LOCK [esi+WR_STEAL_LOCK]
        jmp     .Lyield_locked
.Lyield_list:
        TAKE_OWN_QUEUE_LOCK esi
.Lyield_locked:
        mov     ecx, [esi + WR_HEAD]
        test    ecx, ecx
        jnz     1f
        RELEASE_LOCK [esi+WR_QUEUE_LOCK]
        ret
1:
.Lyield_switch:
        pop     dword ptr [ebx + GR_RESUME]
        mov     [ebx + GR_SAVED_ESP], esp
        mov     [ebx + GR_SAVED_EBP], ebp
        SWITCH_TO_NATIVE_STACK
        APPEND_TAIL_LOCKED esi, ebx, edx
        mov     eax, [ecx + GR_STATE]
        mov     [esi + WR_HEAD], eax
        RELEASE_LOCK [esi+WR_QUEUE_LOCK]
        mov     edi, [esi + WR_INDEX]
        DISPATCH ecx, edi

// The main grain's body: first dispatch of MainGrain, on whichever worker took it.
        .p2align 4
_RTSstart:
_RTSCallMain:
        mov     dword ptr [ebp], BOTTOM_FRAME_MARK
        call    _RTSMainStartHook
        cmp     GCB, ebx
        jne     .Lmain_bad_grain
        mov     eax, THREAD_ID
        cmp     eax, [ebx + GR_STATE]
        jne     .Lmain_bad_grain
        test    ebx, 3
        jnz     .Lmain_bad_grain
        REFERENCE_BOUNDS ebx, .Lmain_bad_grain
        // The resume address: loaded code or the register-level routines.
        mov     eax, [ebx + GR_RESUME]
        cmp     eax, [_gLoadedCodeStart]
        jb      1f
        cmp     eax, [_gLoadedCodeEnd]
        jb      2f
1:      cmp     eax, offset _RTSDoNotAbortSchedulerStart
        jb      .Lmain_bad_grain
        cmp     eax, offset _RTSDoNotAbortSchedulerEnd
        jae     .Lmain_bad_grain
        // Saved stack and frame: aligned, plausible, the frame below the stack pointer within
        // its own alignment and 1 MB.
2:      mov     ecx, [ebx + GR_SAVED_ESP]
        test    ecx, 3
        jnz     .Lmain_bad_grain
        REFERENCE_BOUNDS ecx, .Lmain_bad_grain
        mov     edx, [ebx + GR_SAVED_EBP]
        REFERENCE_BOUNDS edx, .Lmain_bad_grain
        test    edx, 63
        jnz     .Lmain_bad_grain
        mov     eax, edx
        neg     eax
        and     eax, edx
        sub     ecx, edx
        jbe     .Lmain_bad_grain
        cmp     ecx, eax
        ja      .Lmain_bad_grain
        cmp     ecx, 0x100000
        ja      .Lmain_bad_grain
        mov     eax, [ebx + GR_POOL]
        REFERENCE_BOUNDS eax, .Lmain_bad_grain
        test    eax, 3
        jnz     .Lmain_bad_grain
        cmp     [eax], eax
        jne     .Lmain_bad_grain
        cmp     dword ptr [_gBreakBeforeMain], 0
        je      3f
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        call    _RTSC_BreakBeforeMain
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
3:      mov     dword ptr [_gClockTickHold], 0
        mov     dword ptr [_gExitStatus], 0
        call    dword ptr [_gProgramEntry]
        HANDLER_MARKER _TopLevelExceptionHandler
_RTSMainGrainTermination:
        SWITCH_TO_NATIVE_STACK
        mov     dword ptr [_gProgramFinished], 1
        mov     dword ptr [_MainGrain + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule

.Lmain_bad_grain:
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    offset .Lmsg_bad_main
        call    _RTSC_SchedulerAssertionFailed
_RTSend:

        .p2align 4
_RTSDoNotAbortSchedulerEnd:

// Never interrupted; each region is its own clone (an interrupted grain stays where it is).
        RTS_CS_REGION _RTSDoNotAbortSchedulerStart, _RTSDoNotAbortSchedulerEnd, REGION_FLAGS_DO_NOT_ABORT
        RTS_CS_REGION _RTSWorkerThreadStart, _RTSGetReadyGranule, REGION_FLAGS_SCHEDULER, _RTSWorkerThreadStart
        RTS_CS_REGION _RTSGetReadyGranule, _RTSYield, REGION_FLAGS_SCHEDULER, _RTSGetReadyGranule
        RTS_CS_REGION _RTSYield, _RTSstart, REGION_FLAGS_SCHEDULER, _RTSYield
        RTS_CS_REGION _RTSCallMain, _RTSend, REGION_FLAGS_CALL_MAIN, _RTSCallMain

// Handlers of this code: no exception may arise in the worker start, the scheduler or the
// end of a yield; one that reaches the entry of a yield propagates through its return address.
        RTS_EH_ENTRY _RTSDoNotAbortSchedulerStart, _ExceptionTableFailure
        RTS_EH_ENTRY _RTSYield, _RTSPropagateException
        RTS_EH_ENTRY .Lyield_switch, _ExceptionTableFailure

        .section .rdata,"dr"
.Lmsg_bad_record:
        .asciz  "worker slots do not name the worker's own record"
.Lmsg_bad_fpu:
        .asciz  "x87 stack not empty at worker start"
.Lmsg_bad_exit:
        .asciz  "worker ending while open to interruption"
.Lmsg_bad_main:
        .asciz  "main grain record inconsistent at its first dispatch"
