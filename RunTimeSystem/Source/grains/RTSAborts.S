// Delivery of pending events (aborts and exceptions handed up by children) at safe points, the
// delay-abort regions, and the register-level side of aborting grains.
// An abort is taken before a child's exception.  Deliveries set and clear flags with bit
// operations; the level moves in whole units only.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"
#include "grains/RTSEventMacros.inc"

// edi = the exception of the pending event, its flag turned into the delivered one; jumps to
// \none when nothing is pending.
.macro TAKE_PENDING_EVENT none
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_PENDING_BIT
        jz      .Ltpe_child\@
        and     ABORT_WORD(ebx), ~ABORT_PENDING_BIT
        or      ABORT_WORD(ebx), ABORT_DELIVERED
        mov     edi, [ebx + GR_PENDING_ABORT_EXCEPTION]
        jmp     .Ltpe_done\@
.Ltpe_child\@:
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_CHILD_PENDING
        jz      \none
        and     ABORT_WORD(ebx), ~ABORT_CHILD_PENDING
        or      ABORT_WORD(ebx), ABORT_CHILD_HANDLED
        mov     edi, [ebx + GR_PENDING_CHILD_EXCEPTION]
.Ltpe_done\@:
.endm

        .text
        .p2align 4
        .globl  _RTSAbortsStart
_RTSAbortsStart:
        RTS_EH_ENTRY _RTSAbortsStart, _ExceptionTableFailure

// eax = the program counter of a safe point: its handler takes the pending event.  With nothing
// pending the grain simply continues there.
.macro EXCEPTION_DISPATCH suffix
        .p2align 4
        .globl  _RTSExceptionDispatchPopPC\suffix
_RTSExceptionDispatchPopPC\suffix:
        pop     eax
        .globl  _RTSExceptionDispatch\suffix
_RTSExceptionDispatch\suffix:
        TAKE_PENDING_EVENT .Ldispatch_none\@
        jmp     _RTSRaiseAtPC
.Ldispatch_none\@:
        jmp     eax
.endm
        EXCEPTION_DISPATCH
        EXCEPTION_DISPATCH 2
        EXCEPTION_DISPATCH 3

// eax = a handler itself (not a program counter to look up): it takes the pending event.
        .p2align 4
        .globl  _RTSDeliverAtHandler
_RTSDeliverAtHandler:
        TAKE_PENDING_EVENT .Ldah_none
        jmp     eax
.Ldah_none:
        mov     edi, offset _RTSInternalAbortObject
        jmp     eax

// Leaving a delay-abort region; a borrow means an event was recorded inside (its level taken
// in advance) and is delivered at the return address.
        .p2align 4
        .globl  _RTSExitDelayAbortRegion
_RTSExitDelayAbortRegion:
        sub     ABORT_WORD(ebx), ABORT_LEVEL_UNIT
        jb      _RTSDeliverDelayedAbort
        ret

// The abort word has just borrowed: the handler to come gets its level and flag.  An abort
// stays pending after its delivery (every later safe point delivers it again); a child's
// exception is marked as being handled.  Return address on the stack.
        .p2align 4
        .globl  _RTSDeliverDelayedAbort
_RTSDeliverDelayedAbort:
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_EVENT_MASK
        jz      .Ldda_none
        add     ABORT_WORD(ebx), 2 * ABORT_LEVEL_UNIT
        or      ABORT_WORD(ebx), ABORT_IN_HANDLER
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_PENDING_BIT
        jz      .Ldda_child
        mov     edi, [ebx + GR_PENDING_ABORT_EXCEPTION]
        .globl  _RTSDeliverAbortAtReturn
_RTSDeliverAbortAtReturn:
        or      ABORT_WORD(ebx), ABORT_DELIVERED
        pop     eax
        jmp     _RTSRaiseAtPC
.Ldda_child:
        and     ABORT_WORD(ebx), ~ABORT_CHILD_PENDING
        or      ABORT_WORD(ebx), ABORT_CHILD_HANDLED
        mov     edi, [ebx + GR_PENDING_CHILD_EXCEPTION]
        pop     eax
        jmp     _RTSRaiseAtPC
.Ldda_none:
        // Nothing was recorded: an unbalanced exit.  Give the level back and return.
        add     ABORT_WORD(ebx), ABORT_LEVEL_UNIT
        ret

// Raises the internal abort at the return address, the abort word's low byte kept.
        .p2align 4
        .globl  _RTSRaiseDelayedAbort
_RTSRaiseDelayedAbort:
        and     ABORT_WORD(ebx), 0xff
        or      ABORT_WORD(ebx), (ABORT_LEVEL_UNIT | ABORT_IN_HANDLER | ABORT_DELIVERED)
        mov     edi, offset _RTSInternalAbortObject
        pop     eax
        jmp     _RTSExceptionJumpToHandler

// Return address R on the stack: inside a region with a clone the grain continues at the same
// offset in the clone, whose exits deliver; otherwise the event is delivered at R.
        .p2align 4
        .globl  _RTSDestructorAbort
_RTSDestructorAbort:
        pop     eax
        mov     ecx, eax
        call    _RTSSearchCSTable
        cmp     ecx, [eax + CS_ENTRY_START]
        jb      1f
        cmp     ecx, [eax + CS_ENTRY_END]
        jae     1f
        test    dword ptr [eax + CS_ENTRY_FLAGS], 0x800
        jnz     1f
        cmp     dword ptr [eax + CS_ENTRY_CLONE], 0
        je      1f
        sub     ecx, [eax + CS_ENTRY_START]
        add     ecx, [eax + CS_ENTRY_CLONE]
        jmp     ecx
1:      mov     eax, ecx
        jmp     _RTSExceptionDispatch

// ---- aborting grains -------------------------------------------------------------------------

// edi = the target, eax = the exception, ebx = the current grain, return address on the stack.
// The aborter stays in a delay-abort region throughout, so an abort aimed at it meanwhile is
// delivered at the return address when the core ends.
        .p2align 4
        .globl  _RTSGrainAbortCore
_RTSGrainAbortCore:
        add     ABORT_WORD(ebx), ABORT_LEVEL_UNIT
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    ebx
        push    eax
        push    edi
        call    _RTSC_GrainAbortCore
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        jmp     _RTSExitDelayAbortRegion

// eax = the target, edi = the address of the result byte.
        .p2align 4
        .globl  _RTSGrainAbort
_RTSGrainAbort:
        cmp     FER(FER_OBJECT), 0
        jne     1f
        mov     FER(FER_OBJECT), offset _RTSExternalAbortObject
        mov     ecx, [esp]
        mov     FER(FER_PCS), ecx
        mov     FER(FER_COUNT), 1
1:      push    edi
        mov     edi, eax
        mov     eax, offset _RTSExternalAbortObject
        call    _RTSGrainAbortCore
.Lgrain_abort_returned:
        pop     edi
        mov     byte ptr [edi], 1
        ret
// An abort of the caller delivered as the core ended: the result byte is set all the same.
.Lgrain_abort_handler:
        pop     eax
        mov     byte ptr [eax], 1
        jmp     _RTSPropagateException
        RTS_EH_ENTRY .Lgrain_abort_returned, .Lgrain_abort_handler
        RTS_EH_ENTRY .Lgrain_abort_handler, _ExceptionTableFailure

// edi = a static child's record.
        .p2align 4
        .globl  _RTSAbortStaticChild
_RTSAbortStaticChild:
        mov     eax, offset _RTSInternalAbortObject
        jmp     _RTSGrainAbortCore

// Waits until every static child of the current grain has ended (its own unit is the last of
// the count), then clears the child-exception-handled flag and returns.
        .p2align 4
        .globl  _RTSAbortStaticChildrenEnd
_RTSAbortStaticChildrenEnd:
        mov     dword ptr [ebx + GR_RESUME], offset .Lasce_resume
        mov     [ebx + GR_SAVED_ESP], esp
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     TOS, esp
        mov     esp, NATIVE_SP
        mov     esi, ebx
.Lasce_retry:
        mov     eax, [esi + GR_STATE]
        mov     edx, [esi + GR_LIVE_CHILDREN]
        cmp     edx, 1
        jbe     .Lasce_continue
        // {running, c} into {waiting, c - 1} at once: the last child then resumes the grain.
        mov     ebx, GRAIN_WAITING_FOR_CHILDREN
        lea     ecx, [edx - 1]
        lock cmpxchg8b qword ptr [esi + GR_CLAIM_PAIR]
        jnz     .Lasce_retry
        jmp     _RTSGetReadyGranule
.Lasce_continue:
        mov     ebx, esi
        mov     esp, TOS
.Lasce_resume:
        and     ABORT_WORD(ebx), ~ABORT_CHILD_HANDLED
        ret

// A blocked target made ready by an abort resumes here: exception and program counter on the
// stack; the exception goes to that counter's handler.
        .p2align 4
        .globl  _RTSRaiseAtResume
_RTSRaiseAtResume:
        pop     edi
        pop     eax
        jmp     _RTSRaiseAtPC

// A queued target's AbortResumeStub (ecx = its block) has added one level; the stack holds the
// exception and the old resume address.
        .p2align 4
        .globl  _RTSAbortRedirectCritical
_RTSAbortRedirectCritical:
1:      mov     eax, 1
        xchg    eax, [_gAbortStubLock]
        test    eax, eax
        jz      2f
        pause
        jmp     1b
2:      mov     eax, [_gAbortStubFreeList]
        mov     [ecx], eax
        mov     [_gAbortStubFreeList], ecx
        mov     dword ptr [_gAbortStubLock], 0
        pop     edi
        mov     [ebx + GR_PENDING_ABORT_EXCEPTION], edi
        mov     eax, ABORT_WORD(ebx)
        and     eax, ABORT_LEVEL_MASK
        cmp     eax, ABORT_LEVEL_UNIT
        je      .Larc_level_one
        // Inside a delay-abort region: pending, its level taken in advance.
        sub     ABORT_WORD(ebx), 2 * ABORT_LEVEL_UNIT
        or      ABORT_WORD(ebx), (ABORT_RECORDED | ABORT_PENDING_BIT)
        ret
.Larc_level_one:
        pop     eax
        mov     ecx, eax
        call    _RTSSearchCSTable
        cmp     ecx, [eax + CS_ENTRY_START]
        jb      .Larc_handler
        cmp     ecx, [eax + CS_ENTRY_END]
        jae     .Larc_handler
        test    dword ptr [eax + CS_ENTRY_FLAGS], 0x800
        jnz     .Larc_wait
        mov     edx, [eax + CS_ENTRY_CLONE]
        test    edx, edx
        jz      .Larc_wait
        cmp     edx, [eax + CS_ENTRY_START]
        je      .Larc_wait
        or      ABORT_WORD(ebx), (ABORT_RECORDED | ABORT_PENDING_BIT | ABORT_IN_HANDLER)
        sub     ecx, [eax + CS_ENTRY_START]
        add     ecx, edx
        jmp     ecx
.Larc_wait:
        // A region without a clone: a resume point of the run-time system, whose handler takes
        // the exception like any other.
.Larc_handler:
        or      ABORT_WORD(ebx), (ABORT_RECORDED | ABORT_PENDING_BIT | ABORT_DELIVERED | ABORT_IN_HANDLER)
        mov     eax, ecx
        jmp     _RTSRaiseAtPC

// ---- a finished grain's exception in the grain that waited for it ----------------------------

// The handler level of the raise: the clone adds nothing (the interruption that sent the grain
// there already gave the handler to come its level).  Same lengths in both copies.
.macro GP_HANDLER_LEVEL clone
.Lgh0\@:
.if \clone
        .byte   0x81, 0x43, GR_ABORT_WORD
        .long   0
        or      dword ptr [ebx + GR_ABORT_WORD], 0
.else
        add     dword ptr [ebx + GR_ABORT_WORD], ABORT_LEVEL_UNIT
        or      dword ptr [ebx + GR_ABORT_WORD], ABORT_IN_HANDLER
.endif
.Lgh1\@:
        CLONE_DIFF \clone, .Lgh0\@, .Lgh1\@
.endm

// eax = a finished grain, return address on the stack: its exception, copied unless it is one
// of the static abort objects, is raised in the caller at the return address.  The copy takes
// a block of the object's own class: a typed object is rebuilt through its type's initialiser
// and copier, so argument blocks of any size come over whole.
.macro GRAIN_PROPAGATE pfx, clone
.if \clone
        .set    .Lgp_rec, _RTSCloneTraceScratch
.else
        .set    .Lgp_rec, _FirstExceptionRecord
.endif
        .p2align 4
        .globl  _\pfx\()RTSGrainPropagate
_\pfx\()RTSGrainPropagate:
        mov     ecx, [eax + GR_EXCEPTION]
        cmp     ecx, GR_NO_EXCEPTION
        jne     1f
        CLONE_RET \clone
1:      GP_HANDLER_LEVEL \clone
        mov     edi, ecx
        cmp     edi, offset _RTSInternalAbortObject
        je      9f
        cmp     edi, offset _RTSExternalAbortObject
        je      9f
        CLONE_OUTCALL \clone, _RTSCopyExceptionObject
        mov     esi, edi                               // E
        mov     edi, eax                               // the copy
.Lgp_cmp0\@:
        cmp     [.Lgp_rec + FER_OBJECT], esi
.Lgp_cmp1\@:
        CLONE_DIFF \clone, .Lgp_cmp0\@, .Lgp_cmp1\@
        jne     9f
.Lgp_fer0\@:
        mov     [.Lgp_rec + FER_OBJECT], edi
.Lgp_fer1\@:
        CLONE_DIFF \clone, .Lgp_fer0\@, .Lgp_fer1\@
9:      pop     eax
.Lgp_out\@:
        CLONE_MARK \clone, CLONE_MARK_DIFF, .Lgp_out\@
.if \clone
        {disp32} jmp RTSGrainPropagateCloneExit
.else
        {disp32} jmp _RTSRaiseAtPC
.endif
.endm

        .p2align 4
        .globl  _RTSGrainPropagateStart
_RTSGrainPropagateStart:
        GRAIN_PROPAGATE , 0
        .globl  _RTSGrainPropagateEnd
_RTSGrainPropagateEnd:
        CLONE_AREA_SECTION
        .p2align 4
        .globl  _CLONE_RTSGrainPropagateStart
_CLONE_RTSGrainPropagateStart:
        GRAIN_PROPAGATE CLONE_, 1
// The clone's way out: the copy goes again, and the caller's pending event is delivered at the
// return address in eax.
        .p2align 4
RTSGrainPropagateCloneExit:
        push    eax
        call    _RTSFreeExceptionObject
        pop     eax
        jmp     _RTSExceptionDispatch
        .text
        CLONE_REGION_PAIR _RTSGrainPropagateStart, _RTSGrainPropagateEnd, _CLONE_RTSGrainPropagateStart, 0x9

// edi = an exception object that is not a static abort object: eax = its copy, for another grain
// or a team.  A count-form object is one 32-byte block; a typed one gets a block of its own
// class and is rebuilt through its type's initialiser and copier, so argument blocks of any size
// come over whole.  Keeps ebx, ebp and edi.
        .p2align 4
        .globl  _RTSCopyExceptionObject
_RTSCopyExceptionObject:
        push    edi                                    // E
        mov     eax, [edi + EXO_COUNT]
        cmp     eax, EXO_COUNT_FORM_MAX
        ja      4f
        // Count form: the whole object is a 32-byte block.
        mov     eax, FREE_LIST(EXO_COUNT_FORM_CLASS)
        test    eax, eax
        jz      2f
        mov     ecx, [eax]
        mov     FREE_LIST(EXO_COUNT_FORM_CLASS), ecx
        jmp     3f
2:      call    dword ptr [_AllocateBuddyTable + 4 * EXO_COUNT_FORM_CLASS]
3:      mov     esi, [esp]
        mov     edi, eax
        mov     ecx, (1 << EXO_COUNT_FORM_CLASS) / 4
        cld
        rep     movsd
        mov     edi, eax
        jmp     7f
        // Typed: a block of the class of 20 bytes and the type's argument block.
4:      mov     ecx, [eax + EXT_BLOCK_SIZE]
        lea     ecx, [ecx + EXO_FIXED_BYTES - 1]
        bsr     ecx, ecx
        inc     ecx
        cmp     ecx, EXO_MIN_CLASS
        jae     5f
        mov     ecx, EXO_MIN_CLASS
5:      mov     eax, FREE_LIST_AT(ecx)
        test    eax, eax
        jz      6f
        mov     edx, [eax]
        mov     FREE_LIST_AT(ecx), edx
        jmp     8f
6:      call    dword ptr [_AllocateBuddyTable + 4 * ecx]
8:      mov     edi, eax
        mov     esi, [esp]                             // E
        mov     ecx, [esi + EXO_DESCRIPTOR]
        mov     [edi + EXO_DESCRIPTOR], ecx
        mov     ecx, [esi + EXO_COUNT]
        mov     [edi + EXO_COUNT], ecx
        push    edi
        lea     eax, [edi + EXO_ARG1]
        call    dword ptr [ecx + EXT_INITIALISER]
        mov     edi, eax
        mov     esi, [esp + 4]
        lea     esi, [esi + EXO_ARG1]
        mov     ecx, [esp + 4]
        mov     ecx, [ecx + EXO_COUNT]
        call    dword ptr [ecx + EXT_COPIER]
        pop     edi
7:      mov     eax, edi
        pop     edi                                    // E
        ret

// ---- exceptions that leave a spawned grain -------------------------------------------------

// The handler of a start stub's procedure call: ebx = the grain, ebp = its first block,
// edi = the exception.  The grain ends by the exception: it is kept for the waiters, who wake
// with this grain as their result, and the grain's stack block goes back.  Never returns.
        .p2align 4
        .globl  _RTSSpawnGranuleEH
_RTSSpawnGranuleEH:
        cmp     dword ptr [_gStopOnHandedException], 0
        jne     _TopLevelExceptionHandler
        inc     dword ptr [_gExceptionsToGrains]
        mov     [ebx + GR_EXCEPTION], edi
        mov     dword ptr [ebx + GR_STATE], GRAIN_DYING
        lea     edx, [ebx + GR_FINISHED_EVENT]
        EVENT_LOCK edx
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    offset .Lmsg_spawn_eh
        call    _RTSC_PrintTrace
        add     esp, 4
        lea     edx, [ebx + GR_FINISHED_EVENT]
        WAKE_WAITERS_AND_RELEASE edx, ebx
        // The team word reads 0 while a doomer or recruit holds it as a lock.
2:      mov     eax, [ebx + GR_TEAM]
        test    eax, eax
        jnz     3f
        pause
        jmp     2b
        // The team gets the exception: a doomed grain gives its own, others a copy.
3:      cmp     eax, GR_NO_TEAM
        je      4f
        mov     ecx, [ebx + GR_DOOMED]
        mov     edi, [ebx + GR_EXCEPTION]
        mov     esp, TOS
        call    _RTSTeamLeaveByException
        mov     esp, NATIVE_SP
4:
        STACK_BLOCK_TO_FREE_LIST ebp, eax
        // The doomed flag is read before the final state: from then on a doomer may free the
        // record, and with it the exception.
        mov     ecx, [ebx + GR_DOOMED]
        mov     dword ptr [ebx + GR_STATE], GRAIN_FINISHED_BY_EXCEPTION
        test    ecx, ecx
        jz      5f
        mov     edi, [ebx + GR_EXCEPTION]
        cmp     edi, GR_NO_EXCEPTION
        je      6f
        call    _RTSFreeExceptionObject
6:      push    GRAIN_RECORD_SIZE
        push    ebx
        call    _RTSC_PoolFree16
5:      jmp     _RTSGetReadyGranule

// The handler of the start stubs themselves: an abort raised at a stub's first instruction
// (the grain was aborted while queued) finds the start words still on the stack.  ecx = the
// program counter that the exception was raised at.
        .p2align 4
        .globl  _RTSStartStubEH
_RTSStartStubEH:
        cmp     ecx, offset _RTSGrainStart0
        je      .Lss_two
        cmp     ecx, offset _RTSGrainStart1
        je      .Lss_three
        cmp     ecx, offset _RTSGrainStart2
        je      .Lss_four
        mov     eax, [ebx + GR_ARG_WORDS]
        cmp     ecx, offset _RTSGrainStartN
        jne     1f
        add     esp, 8                                 // code and environment
1:      lea     esp, [esp + 4 * eax]                   // the N argument words
        jmp     _RTSSpawnGranuleEH
.Lss_four:
        add     esp, 4
.Lss_three:
        add     esp, 4
.Lss_two:
        add     esp, 8
        jmp     _RTSSpawnGranuleEH

// A spawn found an abort pending for its creator once the new record existed: eax = the record,
// esi = the stack block, edi = the handle cell, ebp = N (N form); the stack as at the spawn's
// entry.  The spawn is undone and the pending abort, its own exception kept, is delivered at the
// spawn call's return address.
        .p2align 4
        .globl  _RTSSpawnAbortExit
_RTSSpawnAbortExit:
        mov     dword ptr [edi], 0
        STACK_BLOCK_TO_FREE_LIST esi, edx
        push    dword ptr [ebx + GR_SAVED_EBP]     // the creator's record, for a report
        SWITCH_TO_NATIVE_STACK
        push    GRAIN_RECORD_SIZE
        push    eax
        call    _RTSC_PoolFree16
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        jmp     _RTSExceptionDispatchPopPC3

        .section .rdata, "dr"
.Lmsg_spawn_eh:
        .asciz  "RTSSpawnGranuleEH"
        .text

// ---- exceptions that leave a static child ---------------------------------------------------

#define HAND_CHILD_DONE 0
#define HAND_TO_JOIN_HANDLER 1
#define HAND_DELIVERED 2

// The handler at the end of a static child's code: ebx = the child, esi = the address of its
// group's parent word, edi = the exception.  Never returns.
        .p2align 4
        .globl  _RTSPropagateExceptionToParent
_RTSPropagateExceptionToParent:
        cmp     dword ptr [_gStopOnHandedException], 0
        jne     _TopLevelExceptionHandler
        inc     dword ptr [_gExceptionsToGrains]
        cmp     dword ptr [_gCanaryChecking], 0
        je      .Lpp_checked
        // The child's stack lies just below its record.
        cmp     esp, ebx
        ja      .Lpp_unbalanced
        lea     eax, [ebx - 8]
        cmp     esp, eax
        jae     .Lpp_checked
        mov     eax, [ebx - 4]
        cmp     esp, eax
        jbe     .Lpp_tos_exit
        cmp     dword ptr [ebx - 8], FRAME_CANARY
        jne     .Lpp_bos
        cmp     dword ptr [eax], FRAME_CANARY
        jne     .Lpp_tos
        mov     [ebx - 8], ebx
        mov     [eax], ebx
.Lpp_checked:
        mov     TOS, esp
        mov     esp, NATIVE_SP
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        mov     esi, [esi]
        // Units this child took over from an ended sibling go first; the hand-over then deals
        // with its own unit alone.
        mov     eax, [ebx + GR_CARRIED_UNITS]
        test    eax, eax
        jz      1f
        mov     dword ptr [ebx + GR_CARRIED_UNITS], 0
        neg     eax
        lock add [esi + GR_LIVE_CHILDREN], eax
1:      push    edi
        push    esi
        push    ebx
        call    _RTSC_HandToParent
        add     esp, 8
        pop     edi
        cmp     eax, HAND_TO_JOIN_HANDLER
        je      .Lpp_join
        cmp     eax, HAND_DELIVERED
        je      _RTSGetReadyGranule
        jmp     _RTSStaticChildDone
.Lpp_join:
        // The waiting parent, claimed, continues here at its join point's handler, with the
        // child's unit of its count as its own.
        mov     TLS(TLS_INDEX_GCB), esi
        mov     eax, TLS(TLS_INDEX_THREADID)
        xchg    eax, [esi + GR_STATE]
        mov     ebx, esi
        mov     esp, [ebx + GR_SAVED_ESP]
        mov     ebp, [ebx + GR_SAVED_EBP]
        mov     eax, [ebx + GR_RESUME]
        jmp     dword ptr [eax + 1]
.Lpp_unbalanced:
        push    0
        jmp     _RTSDeadMIRVALDOStackUnbalanced
.Lpp_tos_exit:
        push    0
        jmp     _RTSDeadMIRVALDOTOSCanary
.Lpp_bos:
        push    0
        jmp     _RTSDeadMIRVALDOBOSCanary
.Lpp_tos:
        jmp     _RTSTOSCanaryPropagationStop

// A queued parent's stub for a child's exception (ecx = its block) has added one level; the
// stack holds the exception and the parent's old resume address.
        .p2align 4
        .globl  _RTSChildExceptionRedirect
_RTSChildExceptionRedirect:
1:      mov     eax, 1
        xchg    eax, [_gAbortStubLock]
        test    eax, eax
        jz      2f
        pause
        jmp     1b
2:      mov     eax, [_gAbortStubFreeList]
        mov     [ecx], eax
        mov     [_gAbortStubFreeList], ecx
        mov     dword ptr [_gAbortStubLock], 0
        pop     edi
        // The ending child's unit of the count, given back before the handler can wait.
        lock dec dword ptr [ebx + GR_LIVE_CHILDREN]
        test    byte ptr [ebx + GR_ABORT_WORD], (ABORT_CHILD_PENDING | ABORT_CHILD_HANDLED)
        jz      .Lcer_take
        // Another child's exception got there first: this one is dropped.
        sub     ABORT_WORD(ebx), ABORT_LEVEL_UNIT
        call    _RTSFreeExceptionObject
        ret
.Lcer_take:
        mov     [ebx + GR_PENDING_CHILD_EXCEPTION], edi
        mov     eax, ABORT_WORD(ebx)
        and     eax, ABORT_LEVEL_MASK
        cmp     eax, ABORT_LEVEL_UNIT
        je      .Lcer_level_one
        sub     ABORT_WORD(ebx), 2 * ABORT_LEVEL_UNIT
        or      ABORT_WORD(ebx), ABORT_CHILD_PENDING
        ret
.Lcer_level_one:
        pop     eax
        mov     ecx, eax
        call    _RTSSearchCSTable
        cmp     ecx, [eax + CS_ENTRY_START]
        jb      .Lcer_handler
        cmp     ecx, [eax + CS_ENTRY_END]
        jae     .Lcer_handler
        test    dword ptr [eax + CS_ENTRY_FLAGS], 0x800
        jnz     .Lcer_wait
        mov     edx, [eax + CS_ENTRY_CLONE]
        test    edx, edx
        jz      .Lcer_wait
        cmp     edx, [eax + CS_ENTRY_START]
        je      .Lcer_wait
        or      ABORT_WORD(ebx), (ABORT_CHILD_PENDING | ABORT_IN_HANDLER)
        sub     ecx, [eax + CS_ENTRY_START]
        add     ecx, edx
        jmp     ecx
.Lcer_wait:
.Lcer_handler:
        or      ABORT_WORD(ebx), (ABORT_CHILD_HANDLED | ABORT_IN_HANDLER)
        mov     eax, ecx
        jmp     _RTSRaiseAtPC

        .p2align 4
        .globl  _RTSAbortsEnd
_RTSAbortsEnd:
        RTS_CS_REGION _RTSAbortsStart, _RTSAbortsEnd, REGION_FLAGS_HANDLERS_AREA
