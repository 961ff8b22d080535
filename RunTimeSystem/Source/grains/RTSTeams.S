// Teams: initialise, inspect, draft with the member start stubs and the member end, recruit,
// discharge and the leave of an ending spawned grain, reset, abort, destroy, propagate and the
// team event waits.
//
// Locks, in this order: a grain's team word (0 while held), the team's member list head (-1
// while held; the released value is the head), the team event's lock.  The abort core may
// suspend other workers while the list is held.  A member is linked only under the list lock,
// and a drafted member is linked only once it is queued or current, so a team abort that walks
// the list finds every member in a state the abort core knows.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"
#include "grains/RTSEventMacros.inc"

#define TEAM_OF_EVENT(reg) (reg - TM_EVENT)

// Jumps to \done when team \t is done for the waits: empty or finished, not while an abort still
// has members to end.  \tmp changes.
.macro IF_TEAM_DONE t, done, tmp
        mov     \tmp, [\t + TM_STATUS]
        sub     \tmp, TEAM_EMPTY
        cmp     \tmp, TEAM_FINISHED - TEAM_EMPTY
        jbe     \done
.endm

        .globl  _RTSTeamInitialize, _RTSTeamInspect, _RTSTeamPropagate
        .globl  _RTSTeamDraft0, _RTSTeamDraft1, _RTSTeamDraft2, _RTSTeamDraftN
        .globl  _RTSTeamMemberStart0, _RTSTeamMemberStart1, _RTSTeamMemberStart2
        .globl  _RTSTeamMemberStartN, _RTSTeamMemberDie, _RTSTeamLeave
        .globl  _RTSTeamMemberEH
        .globl  _RTSTeamRecruit, _RTSTeamDischarge, _RTSGrainDischarge, _RTSTeamReset
        .globl  _RTSTeamAbort, _RTSTeamDestroy
        .globl  _RTSTeamEventTryWait, _RTSTeamEventWaitSingle, _RTSTeamEventWaitStaticMultiple
        .globl  _RTSMapInternalTeamStatusToSymbol, _RTSMapInternalGrainStatusToSymbol
        .globl  _RTSTeamsStart, _RTSTeamsEnd

        .text
        .p2align 4
// The symbol of each internal team status 0 to 4, as RTSGrainInspect names grain states.  It
// lies among the register-level code, whose code categories name it as data.
_RTSMapInternalTeamStatusToSymbol:
        .long   2, 1, 3, 4, 4
        .globl  _RTSMapInternalTeamStatusToSymbolEnd
_RTSMapInternalTeamStatusToSymbolEnd:
        .set    _RTSMapInternalGrainStatusToSymbol, _RTSMapInternalTeamStatusToSymbol - 0x81

// Take the member list of team \team: \out = the head.  Contention counts in "TeamSync"; the
// back-off count lives on the stack meanwhile.
.macro TAKE_TEAM_LIST team, out
        mov     \out, TM_LIST_HELD
        xchg    \out, [\team + TM_LIST]
        cmp     \out, TM_LIST_HELD
        jne     .Lttl_done\@
        inc     dword ptr [_gTeamSyncStatistics + SPINSTAT_RETRIES]
        push    1
.Lttl_round\@:
        mov     \out, [esp]
        SPINSTAT_ADD_ITERATIONS _gTeamSyncStatistics, \out
        inc     dword ptr [_gTeamSyncStatistics + SPINSTAT_DELAYS]
.Lttl_pause\@:
        pause
        dec     \out
        jnz     .Lttl_pause\@
        mov     \out, [esp]
        lea     \out, [\out + \out + 1]
        cmp     \out, 511
        jbe     .Lttl_keep\@
        mov     \out, 511
.Lttl_keep\@:
        mov     [esp], \out
        cmp     dword ptr [\team + TM_LIST], TM_LIST_HELD
        je      .Lttl_round\@
        mov     \out, TM_LIST_HELD
        xchg    \out, [\team + TM_LIST]
        cmp     \out, TM_LIST_HELD
        je      .Lttl_round\@
        add     esp, 4
.Lttl_done\@:
.endm

// Take grain \g's team word as a lock: \out = the team (or -1).
.macro TAKE_TEAM_WORD g, out
.Lttw\@:
        xor     \out, \out
        xchg    \out, [\g + GR_TEAM]
        test    \out, \out
        jnz     .Lttw_done\@
        pause
        jmp     .Lttw\@
.Lttw_done\@:
.endm

// Fire the team event of team esi: every waiter gets the team as its result.  eax, ecx change.
.macro TEAM_FIRE
        push    edx
        push    edi
        push    esi
        lea     edx, [esi + TM_EVENT]
        EVENT_LOCK edx
        WAKE_WAITERS_AND_RELEASE edx, esi
        pop     esi
        pop     edi
        pop     edx
.endm

        .p2align 4
_RTSTeamsStart:
// ---- initialise, inspect, try-wait ------------------------------------------------------------
// edi = team.
_RTSTeamInitialize:
        mov     dword ptr [edi + TM_STATUS], TEAM_EMPTY
        mov     dword ptr [edi + TM_LIST], TM_LIST_EMPTY
        mov     dword ptr [edi + TM_EXCEPTION], GR_NO_EXCEPTION
        mov     dword ptr [edi + TM_EVENT + EV_MARKER], 0
        mov     dword ptr [edi + TM_EVENT + EV_LOCK], EV_LOCK_FREE
        lea     ecx, [edi + TM_EVENT]
        mov     [edi + TM_EVENT + EV_FIRST], ecx
        mov     [edi + TM_EVENT + EV_LAST], ecx
        mov     [edi + TM_EVENT_VALUE], edi
        ret

// eax = team: eax = the symbol of its status.
        .p2align 4
_RTSTeamInspect:
        mov     eax, [eax + TM_STATUS]
        mov     eax, [_RTSMapInternalTeamStatusToSymbol + 4 * eax]
        ret

// edi = team + 12: eax = 0 and ZF when done, else eax = the status and ZF clear.
        .p2align 4
_RTSTeamEventTryWait:
        IF_TEAM_DONE TEAM_OF_EVENT(edi), 1f, eax
        mov     eax, [TEAM_OF_EVENT(edi) + TM_STATUS]
        test    eax, eax
        ret
1:      xor     eax, eax
        ret

// ---- leaving a team ---------------------------------------------------------------------------
// Unlink grain ebx from the list of team esi whose head is in eax (held); a list left empty
// gives status 2 after members (3 after an abort or an exception) and fires the team event.
// Releases the list.  eax, ecx, edx change.
.macro UNLINK_AND_RELEASE
        mov     ecx, [ebx + GR_TEAM_NEXT]
        cmp     eax, ebx
        jne     .Lur_inner\@
        mov     eax, ecx
        jmp     .Lur_linked\@
.Lur_inner\@:
        mov     edx, [ebx + GR_TEAM_PREV]
        mov     [edx + GR_TEAM_NEXT], ecx
        cmp     ecx, TM_LIST_EMPTY
        je      .Lur_linked\@
        mov     [ecx + GR_TEAM_PREV], edx
.Lur_linked\@:
        cmp     eax, TM_LIST_EMPTY
        jne     .Lur_release\@
        cmp     dword ptr [esi + TM_STATUS], TEAM_HAS_MEMBERS
        jne     .Lur_finished\@
        mov     dword ptr [esi + TM_STATUS], TEAM_EMPTY
        jmp     .Lur_fire\@
.Lur_finished\@:
        mov     dword ptr [esi + TM_STATUS], TEAM_FINISHED
.Lur_fire\@:
        TEAM_FIRE
        mov     eax, TM_LIST_EMPTY
.Lur_release\@:
        mov     [esi + TM_LIST], eax
.endm

// Grain ebx leaves its team, if it has one.  Keeps ebx, ebp, esi, edi; eax, ecx, edx change.
        .p2align 4
_RTSTeamLeave:
        push    esi
        TAKE_TEAM_WORD ebx, esi
        cmp     esi, GR_NO_TEAM
        je      1f
        TAKE_TEAM_LIST esi, eax
        UNLINK_AND_RELEASE
1:      mov     dword ptr [ebx + GR_TEAM], GR_NO_TEAM
        pop     esi
        ret

// eax = grain, edi = a word set to 0.  Other members are not affected.
        .p2align 4
_RTSTeamDischarge:
_RTSGrainDischarge:
        push    ebx
        mov     ebx, eax
        call    _RTSTeamLeave
        pop     ebx
        mov     dword ptr [edi], 0
        ret

// The end of a drafted member: ebx = its record, ebp = its stack block, which holds the record.
        .p2align 4
_RTSTeamMemberDie:
        mov     esp, NATIVE_SP
        mov     eax, GRAIN_DYING
        xchg    [ebx + GR_STATE], eax
        call    _RTSTeamLeave
        STACK_BLOCK_TO_FREE_LIST ebp, eax
        jmp     _RTSGetReadyGranule
.Lleave_end:

// ---- drafts -----------------------------------------------------------------------------------
// In:  eax = stack size in bytes, edi = result byte, ecx = N (N form only);
//      stack = [return address][argument words][code address][environment][team].
// The member's record lies at the top of its own stack block, its start words just below it.
.macro DRAFT name, words, stub
        .p2align 4
_\name:
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     ebp, ecx
        lea     edx, [eax + GRAIN_RECORD_SIZE - 1]
        bsr     edx, edx
        inc     edx
        mov     esi, FREE_LIST_AT(edx)
        test    esi, esi
        jz      .Ldr_slow\@
        mov     ecx, [esi]
        mov     FREE_LIST_AT(edx), ecx
        jmp     .Ldr_block\@
.Ldr_slow\@:
        call    dword ptr [_AllocateBuddyTable + 4 * edx]
        mov     esi, eax
.Ldr_block\@:
        mov     dword ptr [esi], BOTTOM_FRAME_MARK
        mov     [esi + STACK_BLOCK_CLASS_WORD], edx
        mov     ecx, edx
        mov     eax, 1
        shl     eax, cl
        lea     eax, [esi + eax - GRAIN_RECORD_SIZE]
        mov     dword ptr [eax + GR_STATE], GRAIN_UNBORN
        mov     dword ptr [eax + GR_ABORT_WORD], 0
        mov     dword ptr [eax + GR_LIVE_CHILDREN], 1
        mov     ecx, [ebx + GR_POOL]
        mov     [eax + GR_POOL], ecx
        mov     dword ptr [eax + GR_DOOMED], 0
        mov     dword ptr [eax + GR_DIVERTED_PC0], 0
        mov     dword ptr [eax + GR_DIVERTED_PC1], 0
        mov     dword ptr [eax + GR_WAKE_TOKEN], 0
        mov     dword ptr [eax + GR_EXCEPTION], GR_NO_EXCEPTION
        // The finished event is ready, so an end by exception finds a well-formed ring.
        mov     dword ptr [eax + GR_FINISHED_MARKER], 0
        mov     dword ptr [eax + GR_FINISHED_LOCK], EV_LOCK_FREE
        lea     ecx, [eax + GR_FINISHED_EVENT]
        mov     [eax + GR_FINISHED_FIRST], ecx
        mov     [eax + GR_FINISHED_LAST], ecx
        mov     ecx, [esp]
        mov     [eax + GR_CREATOR_CALL_SITE], ecx
        mov     [eax + GR_SAVED_EBP], esi
        mov     dword ptr [eax + GR_RESUME], offset \stub
        // The start words, below the record; edx = the team.
.if \words >= 0
        lea     edx, [eax - 4 * (\words + 2)]
        .set i, 0
        .rept \words + 2
        mov     ecx, [esp + 4 + 4 * i]
        mov     [edx + 4 * i], ecx
        .set i, i + 1
        .endr
        mov     [eax + GR_SAVED_ESP], edx
        mov     edx, [esp + 4 + 4 * (\words + 2)]
.else
        mov     [eax + GR_ARG_WORDS], ebp
        lea     ecx, [4 * ebp + 8]
        mov     edx, eax
        sub     edx, ecx
        mov     ecx, [esp + 4 * ebp + 4]
        mov     [edx], ecx
        mov     ecx, [esp + 4 * ebp + 8]
        mov     [edx + 4], ecx
        mov     [eax + GR_SAVED_ESP], edx
.Ldr_copy\@:
        dec     ebp
        js      .Ldr_copied\@
        mov     ecx, [esp + 4 * ebp + 4]
        mov     [edx + 4 * ebp + 8], ecx
        jmp     .Ldr_copy\@
.Ldr_copied\@:
        mov     ebp, [eax + GR_ARG_WORDS]
        mov     edx, [esp + 4 * ebp + 12]
.endif
        mov     [eax + GR_TEAM], edx
        push    eax
        TAKE_TEAM_LIST edx, ecx
        pop     eax
        cmp     dword ptr [edx + TM_STATUS], TEAM_FINISHED
        jae     .Ldr_refused\@
        mov     [eax + GR_TEAM_NEXT], ecx
        cmp     ecx, TM_LIST_EMPTY
        je      1f
        mov     [ecx + GR_TEAM_PREV], eax
1:      mov     dword ptr [edx + TM_STATUS], TEAM_HAS_MEMBERS
        mov     byte ptr [edi], 1
        // Queued or current before the list names it; the list is released last.
        mov     ecx, eax
        mov     esi, TLS(TLS_INDEX_LOCAL_READYQ)
        FORK_POLICY_RULE_B esi, eax, .Ldr_queue\@
        pop     dword ptr [ebx + GR_RESUME]
        mov     [ebx + GR_SAVED_ESP], esp
        mov     esp, [ecx + GR_SAVED_ESP]
        mov     ebp, [ecx + GR_SAVED_EBP]
        mov     eax, TLS(TLS_INDEX_THREADID)
        mov     [ecx + GR_STATE], eax
        mov     TLS(TLS_INDEX_GCB), ecx
.Ldr_handle_run\@:
        PUSH_HEAD esi, ebx, edi
        mov     [edx + TM_LIST], ecx
        mov     ebx, ecx
        jmp     \stub
.Ldr_queue\@:
        PUSH_HEAD esi, ecx, edi
        mov     [edx + TM_LIST], ecx
        mov     ebp, [ebx + GR_SAVED_EBP]
        ret
.Ldr_refused\@:
        // Finished or aborting: nothing is created.
        mov     [edx + TM_LIST], ecx
        mov     byte ptr [edi], 0
        STACK_BLOCK_TO_FREE_LIST esi, eax
        mov     ebp, [ebx + GR_SAVED_EBP]
        ret
.Ldr_end\@:
        RTS_CS_REGION _\name, .Ldr_handle_run\@, 0x1000a
        RTS_CS_REGION .Ldr_handle_run\@, .Ldr_queue\@, 0x80000008
        RTS_CS_REGION .Ldr_queue\@, .Ldr_end\@, 0x1000a
.endm

.Ldrafts_start:
        DRAFT   RTSTeamDraft0, 0, _RTSTeamMemberStart0
        DRAFT   RTSTeamDraft1, 1, _RTSTeamMemberStart1
        DRAFT   RTSTeamDraft2, 2, _RTSTeamMemberStart2
        DRAFT   RTSTeamDraftN, -1, _RTSTeamMemberStartN

// ---- member start stubs -----------------------------------------------------------------------
// As the grain start stubs, ending in the member's end.
        .p2align 4
_RTSTeamMemberStart0:
        pop     eax
        pop     ecx
        call    eax
.Lmstart0_return:
        HANDLER_MARKER _RTSTeamMemberEH
        jmp     _RTSTeamMemberDie
        .p2align 4
_RTSTeamMemberStart1:
        pop     eax
        pop     edx
        pop     ecx
        call    edx
.Lmstart1_return:
        HANDLER_MARKER _RTSTeamMemberEH
        jmp     _RTSTeamMemberDie
        .p2align 4
_RTSTeamMemberStart2:
        pop     eax
        pop     edx
        pop     esi
        pop     ecx
        call    esi
.Lmstart2_return:
        HANDLER_MARKER _RTSTeamMemberEH
        jmp     _RTSTeamMemberDie
        .p2align 4
_RTSTeamMemberStartN:
        pop     esi
        pop     ecx
        mov     eax, esp
        call    esi
.LmstartN_return:
        HANDLER_MARKER _RTSTeamMemberEH
        jmp     _RTSTeamMemberDie
.Lmstubs_end:

// Grain ebx, dying by the exception edi, leaves its team, if it has one, on its grain stack (the
// copy may refill a block list, which leaves for the native stack by itself): the
// first exception to reach the team stays with it, moved when ecx is not 0 (the grain gives up
// its own, GR_EXCEPTION := -1), else copied (the static abort objects as they are).  The last
// member to leave finishes the team (status 3) and fires its event; otherwise a team that is
// not yet finished or aborting is aborted: status 4 and every other member aborted.  Keeps
// ebx, ebp, edi; eax, ecx, edx, esi change.
        .p2align 4
        .globl  _RTSTeamLeaveByException
_RTSTeamLeaveByException:
        push    ecx
        TAKE_TEAM_WORD ebx, esi
        cmp     esi, GR_NO_TEAM
        je      .Llx_none
        TAKE_TEAM_LIST esi, eax
        cmp     dword ptr [esi + TM_EXCEPTION], GR_NO_EXCEPTION
        jne     .Llx_unlink
        mov     edx, edi
        cmp     edi, offset _RTSInternalAbortObject
        je      .Llx_store
        cmp     edi, offset _RTSExternalAbortObject
        je      .Llx_store
        cmp     dword ptr [esp], 0
        je      1f
        mov     dword ptr [ebx + GR_EXCEPTION], GR_NO_EXCEPTION
        jmp     .Llx_store
1:      push    eax
        push    esi
        call    _RTSCopyExceptionObject
        mov     edx, eax
        pop     esi
        pop     eax
.Llx_store:
        mov     [esi + TM_EXCEPTION], edx
.Llx_unlink:
        mov     ecx, [ebx + GR_TEAM_NEXT]
        cmp     eax, ebx
        jne     4f
        mov     eax, ecx
        jmp     5f
4:      mov     edx, [ebx + GR_TEAM_PREV]
        mov     [edx + GR_TEAM_NEXT], ecx
        cmp     ecx, TM_LIST_EMPTY
        je      5f
        mov     [ecx + GR_TEAM_PREV], edx
5:      cmp     eax, TM_LIST_EMPTY
        jne     6f
        mov     dword ptr [esi + TM_STATUS], TEAM_FINISHED
        TEAM_FIRE
        mov     eax, TM_LIST_EMPTY
        jmp     7f
6:      cmp     dword ptr [esi + TM_STATUS], TEAM_FINISHED
        jae     7f
        mov     dword ptr [esi + TM_STATUS], TEAM_ABORTING
        push    eax
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    ebx
        push    eax
        call    _RTSC_TeamAbortMembers
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        pop     eax
7:      mov     [esi + TM_LIST], eax
.Llx_none:
        mov     dword ptr [ebx + GR_TEAM], GR_NO_TEAM
        pop     ecx
        ret

// A member ended by an exception (edi; ebx = the member, ebp = its stack block), from its start
// stub or from its procedure: the team gets the exception (moved: the member's record goes with
// its block), as the end of a spawned grain gives it.  The record is not read once the block is
// given back.
        .p2align 4
_RTSTeamMemberEH:
        cmp     dword ptr [_gStopOnHandedException], 0
        jne     _TopLevelExceptionHandler
        inc     dword ptr [_gExceptionsToGrains]
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        mov     [ebx + GR_EXCEPTION], edi
        call    _RTSC_PrintSpawnExceptionTag
        mov     edi, [ebx + GR_EXCEPTION]
        mov     eax, GRAIN_DYING
        xchg    [ebx + GR_STATE], eax
        mov     ecx, 1
        mov     esp, TOS
        call    _RTSTeamLeaveByException
        mov     esp, NATIVE_SP
        mov     edi, [ebx + GR_EXCEPTION]
        mov     dword ptr [ebx + GR_STATE], GRAIN_FINISHED_BY_EXCEPTION
        // A team that already had one leaves the member its own, which goes with the record.
        cmp     edi, GR_NO_EXCEPTION
        je      1f
        call    _RTSFreeExceptionObject
1:
        STACK_BLOCK_TO_FREE_LIST ebp, eax
        jmp     _RTSGetReadyGranule
.Lmember_eh_end:

// ---- recruit ----------------------------------------------------------------------------------
// eax = grain, edx = team, edi = result byte.  The claims, the diversion of a queued grain and
// the interruption of a running one are the recruit core's, run on the native stack with the
// caller inside a delay-abort region: an abort of the caller meanwhile is delivered at the
// return address once the recruit is over.  Result byte 1, or 0 for a grain of another team.  A
// grain that ended by an exception aborts the team; into a finished or aborting team the grain
// is aborted instead of linked.
#define RECRUIT_ABORT_TEAM 2
#define RECRUIT_CALLER_ABORTED 3
        .p2align 4
_RTSTeamRecruit:
        cmp     dword ptr [eax + GR_STATE], GRAIN_UNBORN
        je      _RTSRecruitUnbornGrainStop
        add     ABORT_WORD(ebx), ABORT_LEVEL_UNIT
        push    edi
        push    edx
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    ebx
        push    edx
        push    eax
        call    _RTSC_TeamRecruitCore
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        pop     edx
        pop     edi
        cmp     eax, RECRUIT_CALLER_ABORTED
        je      _RTSExitDelayAbortRegion
        cmp     eax, RECRUIT_ABORT_TEAM
        jne     1f
        // The team abort stores the result byte; its own region lies inside this one.
        mov     eax, edx
        call    _RTSTeamAbort
        jmp     _RTSExitDelayAbortRegion
1:      mov     [edi], al
        jmp     _RTSExitDelayAbortRegion

// ---- reset, destroy ---------------------------------------------------------------------------
// eax = team.  Waits out an abort in progress; the exception goes and the status says whether
// members remain.
        .p2align 4
_RTSTeamReset:
        push    eax
.Lreset_test:
        mov     esi, [esp]
        cmp     dword ptr [esi + TM_STATUS], TEAM_ABORTING
        jne     1f
        call    _RTSYield
.Lreset_yielded:
        jmp     .Lreset_test
.Lreset_after:
1:      cmp     dword ptr [esi + TM_EVENT_LOCK], EV_LOCK_HELD
        je      .Lreset_test
        TAKE_TEAM_LIST esi, ecx
        push    edi
        mov     edi, [esi + TM_EXCEPTION]
        mov     dword ptr [esi + TM_EXCEPTION], GR_NO_EXCEPTION
        mov     dword ptr [esi + TM_STATUS], TEAM_HAS_MEMBERS
        cmp     ecx, TM_LIST_EMPTY
        jne     2f
        mov     dword ptr [esi + TM_STATUS], TEAM_EMPTY
2:      mov     [esi + TM_LIST], ecx
        cmp     edi, GR_NO_EXCEPTION
        je      3f
        call    _RTSFreeExceptionObject
3:      pop     edi
        add     esp, 4
        ret

// edi = team.  Stops the program when it still has members.
        .p2align 4
_RTSTeamDestroy:
        push    edi
.Ldestroy_test:
        mov     edi, [esp]
        cmp     dword ptr [edi + TM_STATUS], TEAM_ABORTING
        je      .Ldestroy_yield
        TAKE_TEAM_LIST edi, ecx
        cmp     dword ptr [edi + TM_STATUS], TEAM_HAS_MEMBERS
        je      .Ldestroy_alive
        cmp     ecx, TM_LIST_EMPTY
        jne     .Ldestroy_alive
        cmp     dword ptr [edi + TM_EVENT_LOCK], EV_LOCK_HELD
        jne     1f
        mov     [edi + TM_LIST], ecx
.Ldestroy_yield:
        call    _RTSYield
.Ldestroy_yielded:
        jmp     .Ldestroy_test
.Ldestroy_after:
1:      mov     eax, [edi + TM_EXCEPTION]
        mov     dword ptr [edi + TM_EXCEPTION], GR_NO_EXCEPTION
        mov     [edi + TM_LIST], ecx
        cmp     eax, GR_NO_EXCEPTION
        je      2f
        mov     edi, eax
        call    _RTSFreeExceptionObject
2:      pop     edi
        ret
.Ldestroy_alive:
        mov     [edi + TM_LIST], ecx
        jmp     _RTSDestroyLiveTeamStop
.Lyields_end:

// ---- abort ------------------------------------------------------------------------------------
// eax = team, edi = result byte.  The members are aborted while the list is held; the caller
// stays in a delay-abort region throughout, so an abort aimed at it meanwhile is delivered at
// the return address once every member is aborted, the status is 4, the list is released and
// the result byte is stored.
        .p2align 4
_RTSTeamAbort:
        push    esi
        mov     esi, eax
        TAKE_TEAM_LIST esi, eax
        cmp     eax, TM_LIST_EMPTY
        jne     1f
        mov     dword ptr [esi + TM_STATUS], TEAM_FINISHED
        jmp     2f
1:      cmp     dword ptr [esi + TM_STATUS], TEAM_ABORTING
        je      2f
        mov     dword ptr [esi + TM_STATUS], TEAM_ABORTING
        add     ABORT_WORD(ebx), ABORT_LEVEL_UNIT
        push    edi
        push    ebp
        push    eax
        mov     edi, [esi + TM_EXCEPTION]
        mov     dword ptr [esi + TM_EXCEPTION], offset _RTSExternalAbortObject
        cmp     edi, GR_NO_EXCEPTION
        je      3f
        call    _RTSFreeExceptionObject
3:      mov     eax, [esp]
        push    dword ptr [esp + 4]     // the caller's record, for a report
        SWITCH_TO_NATIVE_STACK
        push    ebx
        push    eax
        call    _RTSC_TeamAbortMembers
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        pop     eax
        pop     ebp
        pop     edi
        mov     dword ptr [esi + TM_STATUS], TEAM_ABORTING
        mov     [esi + TM_LIST], eax
        mov     byte ptr [edi], 1
        pop     esi
        jmp     _RTSExitDelayAbortRegion
2:      mov     [esi + TM_LIST], eax
        mov     byte ptr [edi], 1
        pop     esi
        ret

// ---- propagate --------------------------------------------------------------------------------
// eax = team; return address on the stack.  The team keeps its exception; the caller gets it
// (a copy unless it is a static abort object) raised at its return address.
        .p2align 4
_RTSTeamPropagate:
        mov     edx, [eax + TM_EXCEPTION]
        cmp     edx, GR_NO_EXCEPTION
        jne     1f
        ret
1:      mov     edi, edx
        cmp     dword ptr [_gStopOnHandedException], 0
        jne     _TopLevelExceptionHandler
        inc     dword ptr [_gExceptionsToGrains]
        HANDLER_ENTER
        cmp     edi, offset _RTSInternalAbortObject
        je      3f
        cmp     edi, offset _RTSExternalAbortObject
        je      3f
        call    _RTSCopyExceptionObject
        cmp     FER(FER_OBJECT), edi
        jne     2f
        mov     FER(FER_OBJECT), eax
2:      mov     edi, eax
3:      pop     eax
        jmp     _RTSRaiseAtPC

// ---- team event waits -------------------------------------------------------------------------
// edi = team + 12: eax = the team once it is done.
        .p2align 4
_RTSTeamEventWaitSingle:
        IF_TEAM_DONE TEAM_OF_EVENT(edi), 2f, eax
        mov     edx, edi
        EVENT_LOCK edx
        IF_TEAM_DONE TEAM_OF_EVENT(edx), 1f, eax
        lea     eax, [ebx + GR_WAIT_RESULT]
        mov     [ebx + GR_WAKE_TOKEN], eax
        mov     [ebx + GR_WAIT_OBJECT], edx
        mov     [ebx + GR_WAIT_GRAIN], ebx
        lea     ecx, [ebx + GR_WAIT_NODE]
        RING_INSERT_FRONT edx, ecx, eax
        mov     dword ptr [ebx + GR_RESUME], offset .Lsingle_resume
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     [ebx + GR_SAVED_ESP], esp
        BLOCK_IN GRAIN_BLOCKED_ON_EVENTS
        RELEASE_EVENT(edx)
        jmp     _RTSGetReadyGranule
1:      RELEASE_EVENT(edx)
2:      lea     eax, [TEAM_OF_EVENT(edi)]
        ret
.Lsingle_wait_end:
.Lsingle_resume:
        mov     eax, [ebx + GR_WAIT_RESULT]
        ret
.Lsingle_resume_end:

// From the last node to the first: \found with eax = a done team.  ecx, edx, esi change.
.macro SCAN_TEAMS found
        mov     ecx, [esp + 4]
        mov     esi, ecx
        shl     esi, 4
        lea     esi, [esp + esi + 8 - WN_SIZE]
.Lst\@: test    ecx, ecx
        jz      .Lst_none\@
        mov     eax, [esi + WN_OBJECT]
        and     eax, ~WN_FIRED
        sub     eax, TM_EVENT
        IF_TEAM_DONE eax, \found, edx
        sub     esi, WN_SIZE
        dec     ecx
        jmp     .Lst\@
.Lst_none\@:
.endm

// stack = [return address][n][n nodes, first word = team + 12].
        .p2align 4
_RTSTeamEventWaitStaticMultiple:
        SCAN_TEAMS .Lmw_early
        lea     eax, [ebx + GR_WAIT_RESULT]
        mov     [ebx + GR_WAKE_TOKEN], eax
        mov     edi, [esp + 4]
        mov     esi, edi
        shl     esi, 4
        lea     esi, [esp + esi + 8 - WN_SIZE]
.Lmw_register:
        test    edi, edi
        jz      .Lmw_registered
        mov     [esi + WN_GRAIN], ebx
        mov     edx, [esi + WN_OBJECT]
        EVENT_LOCK edx
        RING_INSERT_FRONT edx, esi, eax
        RELEASE_EVENT(edx)
        sub     esi, WN_SIZE
        dec     edi
        jmp     .Lmw_register
.Lmw_registered:
        mov     dword ptr [ebx + GR_RESUME], offset _RTSEventWaitMultipleResume
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     [ebx + GR_SAVED_ESP], esp
        mov     eax, GRAIN_ENTERING_WAIT
        xchg    [ebx + GR_STATE], eax
        cmp     dword ptr [ebx + GR_WAKE_TOKEN], 0
        je      _RTSEventWaitMultipleCancel
        SCAN_TEAMS .Lmw_late
        BLOCK_IN GRAIN_BLOCKED_ON_EVENTS
        jmp     _RTSGetReadyGranule
.Lmw_late:
        // Done during the registration: the result is this team unless a waker took the token
        // first and stores its own under the event lock, which the cancel takes.
        xor     ecx, ecx
        xchg    ecx, [ebx + GR_WAKE_TOKEN]
        test    ecx, ecx
        jz      1f
        mov     [ecx], eax
1:      jmp     _RTSEventWaitMultipleCancel
.Lmw_early:
        MULTIPLE_RETURN edx, ecx
_RTSTeamsEnd:

// ---- critical regions and handlers ------------------------------------------------------------
        RTS_CS_REGION _RTSTeamsStart, .Ldrafts_start, 0xa
        RTS_CS_REGION _RTSTeamMemberStart0, .Lmstart0_return, 0x1000a
        RTS_CS_REGION .Lmstart0_return, _RTSTeamMemberStart1, 0x808
        RTS_CS_REGION _RTSTeamMemberStart1, .Lmstart1_return, 0x1000a
        RTS_CS_REGION .Lmstart1_return, _RTSTeamMemberStart2, 0x808
        RTS_CS_REGION _RTSTeamMemberStart2, .Lmstart2_return, 0x1000a
        RTS_CS_REGION .Lmstart2_return, _RTSTeamMemberStartN, 0x808
        RTS_CS_REGION _RTSTeamMemberStartN, .LmstartN_return, 0x1000a
        RTS_CS_REGION .LmstartN_return, .Lmstubs_end, 0x808
        RTS_CS_REGION _RTSTeamLeaveByException, .Lmember_eh_end, 0x808
        RTS_CS_REGION _RTSTeamRecruit, _RTSTeamReset, 0xa
        RTS_CS_REGION _RTSTeamAbort, _RTSTeamPropagate, 0xa
        RTS_CS_REGION _RTSTeamEventWaitSingle, .Lsingle_wait_end, 0x1000a
        RTS_CS_REGION .Lsingle_wait_end, .Lsingle_resume_end, 0x2
        RTS_CS_REGION _RTSTeamEventWaitStaticMultiple, .Lmw_registered, 0x2
        RTS_CS_REGION .Lmw_registered, .Lmw_late, 0x208
        RTS_CS_REGION .Lmw_late, _RTSTeamsEnd, 0x2

        RTS_EH_ENTRY _RTSTeamsStart, _RTSPropagateException
        RTS_EH_ENTRY .Ldrafts_start, _ExceptionTableFailure
        RTS_EH_ENTRY _RTSTeamMemberStart0, _RTSTeamMemberEH
        RTS_EH_ENTRY .Lmstart0_return, _RTSTeamMemberEH
        RTS_EH_ENTRY _RTSTeamMemberStart1, _RTSTeamMemberEH
        RTS_EH_ENTRY .Lmstart1_return, _RTSTeamMemberEH
        RTS_EH_ENTRY _RTSTeamMemberStart2, _RTSTeamMemberEH
        RTS_EH_ENTRY .Lmstart2_return, _RTSTeamMemberEH
        RTS_EH_ENTRY _RTSTeamMemberStartN, _RTSTeamMemberEH
        RTS_EH_ENTRY .LmstartN_return, _RTSTeamMemberEH
        RTS_EH_ENTRY .Lmstubs_end, _ExceptionTableFailure
        RTS_EH_ENTRY .Lmember_eh_end, _RTSPropagateException
        RTS_EH_ENTRY .Lreset_yielded, _RTSPopNGotoEH101
        RTS_EH_ENTRY .Lreset_after, _RTSPropagateException
        RTS_EH_ENTRY .Ldestroy_yielded, _RTSPopNGotoEH101
        RTS_EH_ENTRY .Ldestroy_after, _RTSPropagateException
        RTS_EH_ENTRY _RTSTeamsEnd, _ExceptionTableFailure
