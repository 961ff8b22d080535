// Dynamic grains: the spawns and their start stubs, the normal end of a spawned grain, doom,
// the record's finaliser, the waits for grains and the queries. A spawned grain's record is a
// tagged chunk of its creator's pool; its stack is one block of the class compiled code names.
// The waits follow the claim protocol written down in RTSEvents.S; a doomer's claim (0x89) is
// one of the states that a waker waits out there.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"
#include "grains/RTSEventMacros.inc"


        .text
        .globl  _RTSGrainSpawn0, _RTSGrainSpawn1, _RTSGrainSpawn2, _RTSGrainSpawnN
        .globl  _RTSGrainStart0, _RTSGrainStart1, _RTSGrainStart2, _RTSGrainStartN
        .globl  _RTSSpawnGranuleDie, _RTSGrainDoom, _RTSGrainDoomResume, _RTSGrainDestroy
        .globl  _RTSGrainTryWait, _RTSGranuleEventWaitSingle, _RTSGranuleEventWaitResume
        .globl  _RTSGranuleEventWaitStaticMultiple
        .globl  _RTSGrainInspect, _RTSGrainException, _RTSGrainExceptionArgs
        .globl  _RTSDynamicGrainsStart, _RTSDynamicGrainsEnd

// ---- spawns ---------------------------------------------------------------------------------
// In:  edi = handle cell, eax = stack block size (2^k), edx = k, ecx = N (N form only);
//      stack = [return address][argument words][code address][environment].
// The start words are copied to the top of the new block in the order in which the stub pops
// them: for 0, 1 and 2 arguments in their memory order on the creator's stack (the word
// pushed last on top), for N the code address and environment on top of the N words.
// The creator's frame pointer is parked in its own record meanwhile, so ebp can hold N.
.macro SPAWN name, words, stub, handover
        .p2align 4
_\name:
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     ebp, ecx
        // The stack block, from the thread's free list of class k or its allocator.
        mov     esi, FREE_LIST_AT(edx)
        test    esi, esi
        jz      .Lsp_slow\@
        mov     ecx, [esi]
        mov     FREE_LIST_AT(edx), ecx
        jmp     .Lsp_block\@
.Lsp_slow\@:
        call    dword ptr [_AllocateBuddyTable + 4 * edx]
        mov     esi, eax
.Lsp_block\@:
        mov     dword ptr [esi], BOTTOM_FRAME_MARK
        mov     [esi + STACK_BLOCK_CLASS_WORD], edx
        // The record, from the creator's pool, on the native stack; the creator's record is
        // the word at the saved grain stack pointer, for a report from the pool.
        push    dword ptr [ebx + GR_SAVED_EBP]
        SWITCH_TO_NATIVE_STACK
        push    dword ptr [ebx + GR_POOL]
        push    offset .Lgrain_finaliser
        push    GRAIN_RECORD_SIZE
        call    _RTSC_PoolNew16
        mov     esp, TOS
        pop     ecx
        test    dword ptr [ebx + GR_ABORT_WORD], ABORT_PENDING
        jnz     .Lsp_abort\@
        INIT_RECORD eax, \words
        // The child's stack: the start words below the block's end.
        mov     ecx, [esi + STACK_BLOCK_CLASS_WORD]
        mov     edx, 1
        shl     edx, cl
        add     edx, esi
.if \words >= 0
        sub     edx, 4 * (\words + 2)
        .set i, 0
        .rept \words + 2
        mov     ecx, [esp + 4 + 4 * i]
        mov     [edx + 4 * i], ecx
        .set i, i + 1
        .endr
.else
        mov     [eax + GR_ARG_WORDS], ebp
        lea     ecx, [4 * ebp + 8]
        sub     edx, ecx
        mov     ecx, [esp + 4 * ebp + 4]
        mov     [edx], ecx
        mov     ecx, [esp + 4 * ebp + 8]
        mov     [edx + 4], ecx
.Lsp_copy\@:
        dec     ebp
        js      .Lsp_copied\@
        mov     ecx, [esp + 4 * ebp + 4]
        mov     [edx + 4 * ebp + 8], ecx
        jmp     .Lsp_copy\@
.Lsp_copied\@:
.endif
        mov     [eax + GR_SAVED_EBP], esi
        mov     [eax + GR_SAVED_ESP], edx
        mov     ecx, eax
        mov     edx, LOCAL_READYQ
        FORK_POLICY_RULE_B edx, eax, .Lsp_queue\@
        // Run the child at once; the creator waits at the head of this worker's queue.
        pop     dword ptr [ebx + GR_RESUME]
        mov     [ebx + GR_SAVED_ESP], esp
        mov     esp, [ecx + GR_SAVED_ESP]
        mov     ebp, [ecx + GR_SAVED_EBP]
        // Plain stores: no other worker can reach the new record before its handle is stored.
        mov     eax, THREAD_ID
        mov     [ecx + GR_STATE], eax
        mov     GCB, ecx
        mov     [edi], ecx
.Lsp_handle_run\@:
        PUSH_HEAD edx, ebx, esi
        mov     ebx, ecx
        jmp     \stub
.Lsp_queue\@:
        mov     dword ptr [ecx + GR_RESUME], offset \stub
        PUSH_HEAD edx, ecx, esi
        mov     [edi], ecx
        mov     ebp, [ebx + GR_SAVED_EBP]
        ret
.Lsp_abort\@:
        // A pending abort of the creator abandons the spawn: eax = the record, esi = the
        // block, edi = the handle cell, ebp = N (N form), the stack as at entry.
        jmp     _RTSSpawnAbortExit
.Lsp_end\@:
        RTS_CS_REGION _\name, .Lsp_handle_run\@, 0x1000a
        RTS_CS_REGION .Lsp_handle_run\@, .Lsp_queue\@, \handover
        RTS_CS_REGION .Lsp_queue\@, .Lsp_end\@, 0x1000a
.endm


// Every spawn sets these words of the new record \rec (a register other than ecx, edx).
// The handle is stored only once the grain is queued or current, so that no doomer sees
// the unborn state of a record it could not have a handle to.
.macro INIT_RECORD rec, words
        mov     dword ptr [\rec + GR_STATE], GRAIN_UNBORN
        mov     dword ptr [\rec + GR_ABORT_WORD], 0
        mov     ecx, [ebx + GR_POOL]
        mov     [\rec + GR_POOL], ecx
        mov     dword ptr [\rec + GR_DOOMED], 0
        mov     dword ptr [\rec + GR_DIVERTED_PC0], 0
        mov     dword ptr [\rec + GR_DIVERTED_PC1], 0
        mov     dword ptr [\rec + GR_WAKE_TOKEN], 0
        mov     dword ptr [\rec + GR_EXCEPTION], GR_NO_EXCEPTION
        mov     dword ptr [\rec + GR_TEAM], GR_NO_TEAM
        mov     dword ptr [\rec + GR_FINISHED_LOCK], EV_LOCK_FREE
        lea     ecx, [\rec + GR_FINISHED_EVENT]
        mov     [\rec + GR_FINISHED_FIRST], ecx
        mov     [\rec + GR_FINISHED_LAST], ecx
        mov     ecx, [esp]
        mov     [\rec + GR_CREATOR_CALL_SITE], ecx
.endm

_RTSDynamicGrainsStart:
        SPAWN   RTSGrainSpawn0, 0, _RTSGrainStart0, 0x80000008
        SPAWN   RTSGrainSpawn1, 1, _RTSGrainStart1, 0x80000008
        SPAWN   RTSGrainSpawn2, 2, _RTSGrainStart2, 0x80000008
        SPAWN   RTSGrainSpawnN, -1, _RTSGrainStartN, 0x80010008
.Lspawns_end:
        RTS_EH_ENTRY _RTSDynamicGrainsStart, _ExceptionTableFailure

// ---- start stubs ----------------------------------------------------------------------------
// The resume address of a new grain: ebx = the grain, ebp = its first block, esp = the start
// words. The return address of the procedure call is the grain's boundary for exceptions and
// for backtraces.
        .p2align 4
_RTSGrainStart0:
        pop     eax
        pop     ecx
        call    eax
.Lstart0_return:
        HANDLER_MARKER _RTSSpawnGranuleEH
        jmp     _RTSSpawnGranuleDie
        .p2align 4
_RTSGrainStart1:
        pop     eax
        pop     edx
        pop     ecx
        call    edx
.Lstart1_return:
        HANDLER_MARKER _RTSSpawnGranuleEH
        jmp     _RTSSpawnGranuleDie
        .p2align 4
_RTSGrainStart2:
        pop     eax
        pop     edx
        pop     esi
        pop     ecx
        call    esi
.Lstart2_return:
        HANDLER_MARKER _RTSSpawnGranuleEH
        jmp     _RTSSpawnGranuleDie
        .p2align 4
_RTSGrainStartN:
        pop     esi
        pop     ecx
        mov     eax, esp
        call    esi
.LstartN_return:
        HANDLER_MARKER _RTSStartStubEH
        jmp     _RTSSpawnGranuleDie
.Lstubs_end:
        RTS_CS_REGION _RTSGrainStart0, .Lstart0_return, 0x1000a
        RTS_CS_REGION .Lstart0_return, _RTSGrainStart1, 0x808
        RTS_CS_REGION _RTSGrainStart1, .Lstart1_return, 0x1000a
        RTS_CS_REGION .Lstart1_return, _RTSGrainStart2, 0x808
        RTS_CS_REGION _RTSGrainStart2, .Lstart2_return, 0x1000a
        RTS_CS_REGION .Lstart2_return, _RTSGrainStartN, 0x808
        RTS_CS_REGION _RTSGrainStartN, .LstartN_return, 0x1000a
        RTS_CS_REGION .LstartN_return, .Lstubs_end, 0x808
        RTS_EH_ENTRY _RTSGrainStart0, _RTSStartStubEH
        RTS_EH_ENTRY .Lstart0_return, _RTSSpawnGranuleEH
        RTS_EH_ENTRY _RTSGrainStart1, _RTSStartStubEH
        RTS_EH_ENTRY .Lstart1_return, _RTSSpawnGranuleEH
        RTS_EH_ENTRY _RTSGrainStart2, _RTSStartStubEH
        RTS_EH_ENTRY .Lstart2_return, _RTSSpawnGranuleEH
        RTS_EH_ENTRY _RTSGrainStartN, _RTSStartStubEH
        RTS_EH_ENTRY .LstartN_return, _RTSStartStubEH

// ---- normal end -----------------------------------------------------------------------------
// ebx = the grain, ebp = its first block. Wakes the finished event's waiters with this record
// (emptying the ring), leaves its team, gives back the stack block, and dies. The doomed flag
// is read before the final state store: from then on a doomer may free the record.
        .p2align 4
_RTSSpawnGranuleDie:
        // Plain state stores: a running grain is claimed by nobody, the lock below fences
        // this one, and the last one comes after every read of the record (stores are not
        // passed by earlier loads).
        mov     dword ptr [ebx + GR_STATE], GRAIN_DYING
.Ldie_dying:
        lea     edx, [ebx + GR_FINISHED_EVENT]
        EVENT_LOCK edx
        WAKE_WAITERS_AND_RELEASE edx, ebx
        // The team word reads 0 while a doomer or recruit holds it as a lock.
4:      mov     eax, [ebx + GR_TEAM]
        test    eax, eax
        jnz     5f
        pause
        jmp     4b
5:      cmp     eax, GR_NO_TEAM
        je      2f
        call    _RTSTeamLeave
2:      mov     esp, NATIVE_SP
        STACK_BLOCK_TO_FREE_LIST ebp, eax
        mov     ecx, [ebx + GR_DOOMED]
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        test    ecx, ecx
        jz      3f
        push    GRAIN_RECORD_SIZE
        push    ebx
        call    _RTSC_PoolFree16
3:      jmp     _RTSGetReadyGranule
.Ldie_end:
        RTS_CS_REGION _RTSSpawnGranuleDie, .Ldie_dying, 0x80a
        RTS_CS_REGION .Ldie_dying, .Ldie_end, 0x40000808
        RTS_EH_ENTRY _RTSSpawnGranuleDie, _ExceptionTableFailure

// ---- doom -----------------------------------------------------------------------------------
// eax = handle, edi = handle cell. The cell is cleared and the record freed now (a finished
// grain) or by the grain's own end (doomed flag). Stack while it works: [ebx][esi][return].
        .p2align 4
_RTSGrainDoom:
        push    esi
        push    ebx
        mov     esi, eax
.Ldoom_top:
        mov     eax, [esi + GR_STATE]
        cmp     eax, GRAIN_RUNNING_MAX
        jbe     .Ldoom_running
        cmp     eax, GRAIN_STATE_LAST
        ja      .Ldoom_queued
        cmp     eax, GRAIN_UNBORN
        je      _RTSDoomUnbornGrainStop
        cmp     eax, GRAIN_SUSPENDED
        jbe     .Ldoom_finished
        cmp     eax, GRAIN_WAITING_FOR_CHILDREN
        je      .Ldoom_children
        cmp     eax, GRAIN_BLOCKED_ON_SEMAPHORE
        je      .Ldoom_semaphore
        cmp     eax, GRAIN_BLOCKED_ON_EVENTS
        je      .Ldoom_events
        pause
        jmp     .Ldoom_top

.Ldoom_finished:
        // Finished, dying or suspended: free it now; the finaliser waits for the end.
        mov     eax, esi
        mov     ecx, GRAIN_RECORD_SIZE
        pop     ebx
        pop     esi
        jmp     _RTSChunkFreeTagged

.Ldoom_children:
        // The claim holds one more unit of the count, so no ending child resumes the parent
        // meanwhile; whoever brings the count to 0 makes it ready.
        GRAIN_CLAIM_PAIR esi, GRAIN_WAITING_FOR_CHILDREN
        jnz     .Ldoom_top
        mov     dword ptr [esi + GR_DOOMED], 1
        lock dec dword ptr [esi + GR_LIVE_CHILDREN]
        jz      1f
        mov     eax, GRAIN_WAITING_FOR_CHILDREN
        xchg    [esi + GR_STATE], eax
        jmp     .Ldoom_done
1:      // Its children ended during the claim: still claimed, it goes to the ready queue.
        lock inc dword ptr [esi + GR_LIVE_CHILDREN]
        mov     edx, LOCAL_READYQ
        PUSH_HEAD edx, esi, ecx
        jmp     .Ldoom_done

.Ldoom_semaphore:
        mov     ecx, GRAIN_CLAIMED
        lock cmpxchg [esi + GR_STATE], ecx
        jne     .Ldoom_top
        mov     edx, [esi + GR_WAIT_OBJECT]
        mov     eax, SEM_LOCK_HELD
        xchg    [edx + SEM_LOCK], eax
        cmp     eax, SEM_LOCK_HELD
        jne     1f
        mov     eax, GRAIN_BLOCKED_ON_SEMAPHORE
        xchg    [esi + GR_STATE], eax
        pause
        jmp     .Ldoom_top
1:      mov     dword ptr [esi + GR_DOOMED], 1
        mov     dword ptr [edx + SEM_LOCK], SEM_LOCK_FREE
        mov     eax, GRAIN_BLOCKED_ON_SEMAPHORE
        xchg    [esi + GR_STATE], eax
        jmp     .Ldoom_done

.Ldoom_events:
        mov     ecx, GRAIN_CLAIMED
        lock cmpxchg [esi + GR_STATE], ecx
        jne     .Ldoom_top
        mov     dword ptr [esi + GR_DOOMED], 1
        mov     eax, GRAIN_BLOCKED_ON_EVENTS
        xchg    [esi + GR_STATE], eax
        jmp     .Ldoom_done

.Ldoom_queued:
        // In a ready queue: divert its resume address to RTSGrainDoomResume under its team
        // word, which that routine waits for, so the grain cannot run before the flag is set.
        mov     edx, eax
        mov     eax, [esi + GR_RESUME]
        mov     ebx, eax
        mov     ecx, edx
        lock cmpxchg8b qword ptr [esi + GR_RESUME]
        jne     .Ldoom_top
        push    eax
        xor     ecx, ecx
1:      xchg    ecx, [esi + GR_TEAM]
        test    ecx, ecx
        jnz     2f
        pause
        jmp     1b
2:      push    ecx
        mov     eax, [esp + 4]
        mov     ecx, edx
        mov     ebx, offset _RTSGrainDoomResume
        lock cmpxchg8b qword ptr [esi + GR_RESUME]
        jne     .Ldoom_queued_retry
        pop     ecx
        pop     eax
        cmp     eax, offset _RTSGrainDoomResume
        je      4f
        cmp     dword ptr [esi + GR_DIVERTED_PC0], 0
        jne     3f
        mov     [esi + GR_DIVERTED_PC0], eax
        jmp     4f
3:      mov     [esi + GR_DIVERTED_PC1], eax
4:      mov     dword ptr [esi + GR_DOOMED], 1
        mov     [esi + GR_TEAM], ecx
        jmp     .Ldoom_done
.Ldoom_queued_retry:
        pop     ecx
        add     esp, 4
        mov     [esi + GR_TEAM], ecx
        mov     ebx, [esp]
        jmp     .Ldoom_top

.Ldoom_running:
        // Running on worker w = eax. A grain that dooms itself cannot pass its end meanwhile:
        // it only sets its flag.
        mov     ebx, [esp]
        cmp     eax, THREAD_ID
        jne     .Ldoom_other
        cmp     esi, ebx
        jne     .Ldoom_top
        mov     dword ptr [esi + GR_DOOMED], 1
        jmp     .Ldoom_done
.Ldoom_other:
        mov     edx, eax
        cmp     edx, THREAD_ID
        ja      1f
        mov     eax, THREAD_ID
        push    edx
        mov     edx, eax
        TAKE_LOCK_BACKOFF [_gWorkerInterruptLock+4*edx], _gMiscellaneousStatistics
        pop     edx
1:      TAKE_LOCK_BACKOFF [_gWorkerInterruptLock+4*edx], _gMiscellaneousStatistics
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    edx
        push    ebx
        push    edx
        push    esi
        call    _RTSC_InterruptAndDoomGranule
        add     esp, 12
        pop     edx
        mov     esp, TOS
        pop     ebp
        mov     ebx, [esp]
        RELEASE_LOCK [_gWorkerInterruptLock+4*edx]
        cmp     edx, THREAD_ID
        ja      2f
        mov     ecx, THREAD_ID
        RELEASE_LOCK [_gWorkerInterruptLock+4*ecx]
2:      test    eax, eax
        jnz     3f
        test    dword ptr [ebx + GR_ABORT_WORD], ABORT_PENDING
        jz      .Ldoom_top
        pop     ebx
        pop     esi
        jmp     _RTSExceptionDispatchPopPC
3:      mov     dword ptr [edi], 0
        pop     ebx
        pop     esi
        test    dword ptr [ebx + GR_ABORT_WORD], ABORT_PENDING
        jnz     _RTSDeliverDelayedAbort
        ret

.Ldoom_done:
        mov     dword ptr [edi], 0
        pop     ebx
        pop     esi
        ret
.Ldoom_end:

// Resume address of a queued grain that was doomed: wait for its team word, then continue
// where it was to continue.
        .p2align 4
_RTSGrainDoomResume:
        cmp     dword ptr [ebx + GR_TEAM], 0
        jne     1f
        pause
        jmp     _RTSGrainDoomResume
1:      mov     eax, [ebx + GR_DIVERTED_PC1]
        test    eax, eax
        jz      2f
        mov     dword ptr [ebx + GR_DIVERTED_PC1], 0
        jmp     eax
2:      mov     eax, [ebx + GR_DIVERTED_PC0]
        mov     dword ptr [ebx + GR_DIVERTED_PC0], 0
        jmp     eax
.Ldoom_resume_end:
        RTS_CS_REGION _RTSGrainDoom, .Ldoom_resume_end, 0x2
        RTS_EH_ENTRY _RTSGrainDoom, _ExceptionTableFailure
        RTS_EH_ENTRY _RTSGrainDoomResume, .Ldoom_resume_eh

// An exception raised at RTSGrainDoomResume goes on at the handler of the diverted address.
        .p2align 4
.Ldoom_resume_eh:
        cmp     dword ptr [ebx + GR_TEAM], 0
        jne     1f
        pause
        jmp     .Ldoom_resume_eh
1:      mov     eax, [ebx + GR_DIVERTED_PC1]
        test    eax, eax
        jz      2f
        mov     dword ptr [ebx + GR_DIVERTED_PC1], 0
        jmp     _RTSExceptionJumpToHandler
2:      mov     eax, [ebx + GR_DIVERTED_PC0]
        mov     dword ptr [ebx + GR_DIVERTED_PC0], 0
        jmp     _RTSExceptionJumpToHandler
        RTS_EH_ENTRY .Ldoom_resume_eh, _ExceptionTableFailure

// ---- the finaliser --------------------------------------------------------------------------
// edi = grain (as the chunk's finaliser: eax). Waits until the grain has ended, then gives back
// the exception that ended it. Keeps every register but eax, ecx, edx.
        .p2align 4
.Lgrain_finaliser:
        push    edi
        mov     edi, eax
        call    _RTSGrainDestroy
        pop     edi
        ret
_RTSGrainDestroy:
        cmp     dword ptr [edi + GR_STATE], GRAIN_UNBORN
        je      9f
1:      mov     eax, [edi + GR_STATE]
        cmp     eax, GRAIN_DEAD
        je      2f
        cmp     eax, GRAIN_FINISHED_BY_EXCEPTION
        je      2f
        pause
        jmp     1b
2:      mov     eax, GR_NO_EXCEPTION
        xchg    eax, [edi + GR_EXCEPTION]
        cmp     eax, GR_NO_EXCEPTION
        je      9f
        push    edi
        push    esi
        mov     edi, eax
        call    _RTSFreeExceptionObject
        pop     esi
        pop     edi
9:      ret
.Ldestroy_end:
        RTS_CS_REGION .Lgrain_finaliser, .Ldestroy_end, 0x1000a
        RTS_EH_ENTRY .Lgrain_finaliser, _ExceptionTableFailure

// ---- waits ----------------------------------------------------------------------------------
// edi = handle + GR_FINISHED_EVENT: ZF set when the grain has ended (0x82 or 0x81).
        .p2align 4
_RTSGrainTryWait:
        push    eax
        mov     eax, [edi - GR_FINISHED_EVENT + GR_STATE]
        cmp     eax, GRAIN_DEAD
        je      1f
        cmp     eax, GRAIN_FINISHED_BY_EXCEPTION
1:      pop     eax
        ret

// edi = handle + GR_FINISHED_EVENT; eax = the grain once it has finished.
        .p2align 4
_RTSGranuleEventWaitSingle:
        lea     eax, [edi - GR_FINISHED_EVENT]
        cmp     dword ptr [eax + GR_STATE], GRAIN_DEAD
        je      9f
        mov     edx, edi
        EVENT_LOCK edx
        lea     eax, [edx - GR_FINISHED_EVENT]
        mov     ecx, [eax + GR_STATE]
        sub     ecx, GRAIN_FINISHED_BY_EXCEPTION
        cmp     ecx, GRAIN_DYING - GRAIN_FINISHED_BY_EXCEPTION
        ja      1f
        RELEASE_EVENT(edx)
9:      ret
1:      lea     eax, [ebx + GR_WAIT_RESULT]
        mov     [ebx + GR_WAKE_TOKEN], eax
        mov     [ebx + GR_WAIT_OBJECT], edx
        mov     [ebx + GR_WAIT_GRAIN], ebx
        lea     ecx, [ebx + GR_WAIT_NODE]
        RING_INSERT_FRONT edx, ecx, eax
        mov     dword ptr [ebx + GR_RESUME], offset _RTSGranuleEventWaitResume
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     [ebx + GR_SAVED_ESP], esp
        BLOCK_IN GRAIN_BLOCKED_ON_EVENTS
        RELEASE_EVENT(edx)
        jmp     _RTSGetReadyGranule
.Lwait_single_end:
_RTSGranuleEventWaitResume:
        mov     eax, [ebx + GR_WAIT_RESULT]
        ret
.Lwait_resume_end:
        RTS_CS_REGION _RTSGrainTryWait, _RTSGranuleEventWaitSingle, 0xa
        RTS_CS_REGION _RTSGranuleEventWaitSingle, .Lwait_single_end, 0x1000a
        RTS_CS_REGION .Lwait_single_end, .Lwait_resume_end, 0x2
        RTS_EH_ENTRY _RTSGrainTryWait, _RTSPropagateException
        RTS_EH_ENTRY .Lwait_single_end, _ExceptionTableFailure

// Scan the nodes (finished events of grains) from the last to the first; jumps to \found with
// eax = a grain whose state is 0x81 or 0x82 (0x83 too when \dying is 1). ecx, edx, esi change.
.macro SCAN_GRAINS dying, found
        mov     ecx, [esp + 4]
        mov     esi, ecx
        shl     esi, 4
        lea     esi, [esp + esi + 8 - WN_SIZE]
.Lsg_loop\@:
        test    ecx, ecx
        jz      .Lsg_none\@
        mov     eax, [esi + WN_OBJECT]
        and     eax, ~WN_FIRED
        sub     eax, GR_FINISHED_EVENT
        mov     edx, [eax + GR_STATE]
        sub     edx, GRAIN_FINISHED_BY_EXCEPTION
        cmp     edx, GRAIN_DEAD - GRAIN_FINISHED_BY_EXCEPTION + \dying
        jbe     \found
        sub     esi, WN_SIZE
        dec     ecx
        jmp     .Lsg_loop\@
.Lsg_none\@:
.endm

// [esp+4] = n, n nodes follow (their first words: handle + GR_FINISHED_EVENT); eax = a finished
// grain among them; n and the nodes are removed.
        .p2align 4
_RTSGranuleEventWaitStaticMultiple:
        SCAN_GRAINS 0, .Lgm_return
        mov     [ebx + GR_SAVED_EBP], ebp
        lea     eax, [ebx + GR_WAIT_RESULT]
        mov     [ebx + GR_WAKE_TOKEN], eax
        mov     edi, [esp + 4]
        mov     esi, edi
        shl     esi, 4
        lea     esi, [esp + esi + 8 - WN_SIZE]
.Lgm_register:
        test    edi, edi
        jz      .Lgm_registered
        mov     edx, [esi + WN_OBJECT]
        test    edx, WN_FIRED
        jnz     1f
        mov     [esi + WN_GRAIN], ebx
        EVENT_LOCK edx
        RING_INSERT_FRONT edx, esi, eax
        RELEASE_EVENT(edx)
1:      sub     esi, WN_SIZE
        dec     edi
        jmp     .Lgm_register
.Lgm_registered:
        mov     dword ptr [ebx + GR_RESUME], offset _RTSEventWaitMultipleResume
        mov     [ebx + GR_SAVED_ESP], esp
        mov     eax, GRAIN_ENTERING_WAIT
        xchg    [ebx + GR_STATE], eax
        cmp     dword ptr [ebx + GR_WAKE_TOKEN], 0
        je      .Lgm_found
        SCAN_GRAINS 1, .Lgm_found
        BLOCK_IN GRAIN_BLOCKED_ON_EVENTS
        jmp     _RTSGetReadyGranule
.Lgm_found:
        // Running again: a grain ended during the registration (the one that took the token,
        // if one did, has ended by now, so the scan finds a finished grain either way).
        mov     eax, THREAD_ID
        xchg    [ebx + GR_STATE], eax
        SCAN_GRAINS 1, 2f
        mov     eax, [ebx + GR_WAIT_RESULT]
2:      push    eax
        lea     esi, [esp + 12]
        mov     ecx, [esp + 8]
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        pop     eax
        mov     dword ptr [ebx + GR_WAKE_TOKEN], 0
        mov     ebp, [ebx + GR_SAVED_EBP]
.Lgm_return:
        MULTIPLE_RETURN edx, ecx
.Lgm_end:
        RTS_CS_REGION _RTSGranuleEventWaitStaticMultiple, .Lgm_end, 0xa
        RTS_EH_ENTRY _RTSGranuleEventWaitStaticMultiple, _RTSPropagateException
        RTS_EH_ENTRY .Lgm_register, _ExceptionTableFailure
        RTS_EH_ENTRY .Lgm_return, _RTSPropagateException

// ---- queries --------------------------------------------------------------------------------
// eax = handle -> eax = 1 unborn, running, ready or blocked; 2 suspended; 3 finished; 4 ended
// by an exception (also while it is still in its end with one).
        .p2align 4
_RTSGrainInspect:
        mov     ecx, [eax + GR_STATE]
        cmp     ecx, GRAIN_DEAD
        je      3f
        cmp     ecx, GRAIN_FINISHED_BY_EXCEPTION
        je      4f
        cmp     ecx, GRAIN_SUSPENDED
        je      2f
        cmp     ecx, GRAIN_DYING
        jne     1f
        cmp     dword ptr [eax + GR_EXCEPTION], GR_NO_EXCEPTION
        jne     4f
3:      mov     eax, 3
        ret
4:      mov     eax, 4
        ret
2:      mov     eax, 2
        ret
1:      mov     eax, 1
        ret

// eax = handle of a grain that ended by an exception -> eax = its descriptor; 0 for a grain
// without an ending exception.
        .p2align 4
_RTSGrainException:
        mov     eax, [eax + GR_EXCEPTION]
        cmp     eax, GR_NO_EXCEPTION
        je      1f
        mov     eax, [eax + EXO_DESCRIPTOR]
        ret
1:      xor     eax, eax
        ret

// eax = handle as above -> eax, edx = the first and second argument words; 0, 0 without one.
        .p2align 4
_RTSGrainExceptionArgs:
        mov     edx, [eax + GR_EXCEPTION]
        cmp     edx, GR_NO_EXCEPTION
        je      1f
        mov     eax, [edx + EXO_ARG1]
        mov     edx, [edx + EXO_ARG2]
        ret
1:      xor     eax, eax
        xor     edx, edx
        ret
_RTSDynamicGrainsEnd:
        RTS_EH_ENTRY _RTSGrainInspect, _RTSPropagateException

// The return points of the start stubs, where a backtrace stops at a spawned grain's boundary.
        .data
        .balign 4
        .globl  _gSpawnStubReturnPoints
_gSpawnStubReturnPoints:
        .long   .Lstart0_return, .Lstart1_return, .Lstart2_return, .LstartN_return
        .text
