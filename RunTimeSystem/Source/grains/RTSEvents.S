// Events: initialise, the single and static multiple waits, the signals, the shared resume and
// cancel points of multiple waits, and the walk that wakes an event's waiters (also used by the
// end of a spawned grain for its finished event).
//
// Waking a grain: the claim protocol.
//   A waiting grain stores the address of its WaitResult in its WakeToken before any waker can
//   find it. A waker takes the token by exchanging it with 0; only the waker that gets a
//   non-zero token may wake the grain, and it stores the result through the token at once,
//   while it still holds the lock of the event it walks. Then it looks at the state word:
//     0x88 (the grain is registering or re-checking a multiple wait) and
//     0x89 (another party, a doomer, aborter or recruit, holds the grain claimed for a short
//          update and will put the state back): pause and look again;
//     0x87 (blocked): claim it with a locked compare-exchange 0x87 -> 0x89, and on success
//          push it on a ready queue (the push stores the queue link into the state word);
//          a failed exchange means someone else claimed it first: look again;
//     anything else: the grain has not blocked, or has given up its wait; it will find its
//          token taken and return WaitResult by itself.
//   A doomer or aborter changes a blocked grain's state only by compare-exchange from 0x85,
//   0x86 or 0x87 into 0x89, so neither can overwrite a queue link that a waker stored.
//   A multiple wait announces itself with 0x88 and a full fence, then tests its token: a token
//   taken during registration (a signal that stored nothing the scan could see) ends the wait
//   at once instead of blocking. Before it reads WaitResult on that path it takes the lock of
//   every event it registered in, since the waker stores the result under that lock.
//   A waker reads a node's grain and next link before it marks the node fired: once it is
//   marked, its grain may unregister without the event's lock and pop the node off its stack.
//
// Register use: ebx = current grain, ebp = its activation record, esp = its stack. Waits that
// block keep only ebx, ebp and esp; signals keep ebx, ebp, esi and edi.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"

#include "grains/RTSEventMacros.inc"

        .text
        .globl  _RTSEventInitialize, _RTSEventInitializeSecond, _RTSEventDestroy
        .globl  _RTSEventWaitSingle0, _RTSEventWaitSingle1, _RTSEventWaitSingle2
        .globl  _RTSEventWaitSingleSecond2, _RTSEventWaitSingleN, _RTSEventWaitSingleSecondN
        .globl  _RTSEventWaitStaticMultiple0, _RTSEventWaitStaticMultiple1
        .globl  _RTSEventWaitStaticMultiple2, _RTSEventWaitStaticMultipleSecond2
        .globl  _RTSEventWaitStaticMultipleN, _RTSEventWaitStaticMultipleSecondN
        .globl  _RTSEventSignal0, _RTSEventSignal1, _RTSEventSignal2, _RTSEventSignalSecond2
        .globl  _RTSEventSignalN, _RTSEventSignalSecondN
        .globl  _RTSEventWaitMultipleResume, _RTSEventWaitMultipleResumeN
        .globl  _RTSEventWaitMultipleCancel
        .globl  _RTSEventWakeWaiters, _RTSEventUnregisterNodes
        .globl  _RTSEventsStart, _RTSEventsEnd

        .p2align 4
_RTSEventsStart:
// edi = record, ecx = marker.
_RTSEventInitialize:
        mov     [edi + EV_VALUE], ecx
        jmp     1f
_RTSEventInitializeSecond:
        mov     [edi + EV_VALUE2], ecx
1:      mov     [edi + EV_MARKER], ecx
        mov     dword ptr [edi + EV_LOCK], EV_LOCK_FREE
        mov     [edi + EV_FIRST], edi
        mov     [edi + EV_LAST], edi
_RTSEventDestroy:
        ret

// ---- single waits ---------------------------------------------------------------------------
// edi = record + EV_VALUE (esi the same for the N forms). The tested word is read under the
// lock; a blocking grain stores 0x87 before it releases the lock, so a signaller never sees it
// half blocked.
.macro WAIT_SINGLE name, tested, kind, alias
        .p2align 4
.ifnb \alias
_\alias:
.endif
_\name:
        lea     edx, [edi - EV_VALUE]
        EVENT_LOCK edx
        mov     eax, [edi + \tested]
        cmp     eax, [edx + EV_MARKER]
        je      .Lws_block\@
        RELEASE_EVENT(edx)
.ifc \kind,N
        mov     esi, edi
.else
        mov     eax, [edi]
.ifc \kind,2
        mov     edx, [edi + 4]
.endif
.endif
        ret
.Lws_block\@:
        lea     eax, [ebx + GR_WAIT_RESULT]
        mov     [ebx + GR_WAKE_TOKEN], eax
        mov     [ebx + GR_WAIT_OBJECT], edx
        mov     [ebx + GR_WAIT_GRAIN], ebx
        lea     ecx, [ebx + GR_WAIT_NODE]
        RING_INSERT_FRONT edx, ecx, eax
        mov     dword ptr [ebx + GR_RESUME], offset .Lresume_\kind
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     [ebx + GR_SAVED_ESP], esp
        BLOCK_IN GRAIN_BLOCKED_ON_EVENTS
        RELEASE_EVENT(edx)
        jmp     _RTSGetReadyGranule
.endm

        WAIT_SINGLE RTSEventWaitSingle1, 0, 1, RTSEventWaitSingle0
        WAIT_SINGLE RTSEventWaitSingle2, 0, 2
        WAIT_SINGLE RTSEventWaitSingleSecond2, 4, 2
        WAIT_SINGLE RTSEventWaitSingleN, 0, N
        WAIT_SINGLE RTSEventWaitSingleSecondN, 4, N
.Lsingle_waits_end:

// Resume points of the single waits: WaitResult in the result registers.
        .p2align 4
.Lresume_1:
        mov     eax, [ebx + GR_WAIT_RESULT]
        ret
.Lresume_2:
        mov     eax, [ebx + GR_WAIT_RESULT]
        mov     edx, [ebx + GR_WAIT_RESULT_HIGH]
        ret
.Lresume_N:
        mov     esi, [ebx + GR_WAIT_RESULT]
        ret
.Lsingle_resumes_end:

// ---- signals --------------------------------------------------------------------------------
// edi = record + EV_VALUE. The values are stored under the lock, the tested word last, so that
// a lock-free scan that sees the tested word changed also sees the others.

// Save esi, edi, ebp; \first and \second (registers or empty) go to esi and ebp, which the
// lock keeps; then take the lock of the record below edi into edx.
.macro SIGNAL_ENTER first, second
        push    esi
        push    edi
        push    ebp
.ifnb \first
        mov     esi, \first
.endif
.ifnb \second
        mov     ebp, \second
.endif
        lea     edx, [edi - EV_VALUE]
        EVENT_LOCK edx
.endm
// Wake the waiters with the words eax, ecx (stored when \store is 1), release, return.
.macro SIGNAL_WAKE_AND_LEAVE store
        cmp     [edx + EV_FIRST], edx
        je      .Lsg_none\@
        mov     edi, \store
        call    _RTSEventWakeWaiters
.Lsg_none\@:
        RELEASE_EVENT(edx)
        pop     ebp
        pop     edi
        pop     esi
        ret
.endm

        .p2align 4
_RTSEventSignal0:
        SIGNAL_ENTER
        SIGNAL_WAKE_AND_LEAVE 0

        .p2align 4
_RTSEventSignal1:
        SIGNAL_ENTER eax
        mov     [edi], esi
        mov     eax, esi
        SIGNAL_WAKE_AND_LEAVE 1

        .p2align 4
_RTSEventSignal2:
        SIGNAL_ENTER eax, edx
        mov     [edi + 4], ebp
        mov     [edi], esi
        mov     eax, esi
        mov     ecx, ebp
        SIGNAL_WAKE_AND_LEAVE 1

        .p2align 4
_RTSEventSignalSecond2:
        SIGNAL_ENTER eax, edx
        mov     [edi], esi
        mov     [edi + 4], ebp
        mov     eax, esi
        mov     ecx, ebp
        SIGNAL_WAKE_AND_LEAVE 1

// esi = source, ecx = N words: copied from the last to the first.
        .p2align 4
_RTSEventSignalN:
        SIGNAL_ENTER , ecx
1:      dec     ebp
        js      2f
        mov     eax, [esi + 4 * ebp]
        mov     [edi + 4 * ebp], eax
        jmp     1b
2:      mov     eax, edi
        SIGNAL_WAKE_AND_LEAVE 1

// The same, tested on the second word: words N-1 down to 2, then word 0, then word 1.
        .p2align 4
_RTSEventSignalSecondN:
        SIGNAL_ENTER , ecx
1:      dec     ebp
        cmp     ebp, 2
        jl      2f
        mov     eax, [esi + 4 * ebp]
        mov     [edi + 4 * ebp], eax
        jmp     1b
2:      mov     eax, [esi]
        mov     [edi], eax
        mov     eax, [esi + 4]
        mov     [edi + 4], eax
        mov     eax, edi
        SIGNAL_WAKE_AND_LEAVE 1
.Lsignals_end:

// ---- the walk over an event's waiters ---------------------------------------------------------
// In:  edx = event record (its lock held, ring not empty or empty), eax and ecx = the result
//      words, edi = 1 to store them through each taken token, 0 to store nothing.
// Out: every waiter whose token this walk took is woken onto this worker's ready queue; the
//      ring is empty; the lock is still held. Keeps ebx, ebp, edx, edi; eax, ecx, esi change.
        .p2align 4
_RTSEventWakeWaiters:
        push    ebp
        push    ebx
        push    ecx
        push    eax
        mov     esi, [edx + EV_FIRST]
.Lww_node:
        cmp     esi, edx
        je      .Lww_done
        mov     ebx, [esi + WN_GRAIN]
        mov     ebp, [esi + WN_NEXT]
        or      dword ptr [esi + WN_OBJECT], WN_FIRED
        xor     eax, eax
        xchg    eax, [ebx + GR_WAKE_TOKEN]
        test    eax, eax
        jz      .Lww_next
        test    edi, edi
        jz      .Lww_look
        mov     ecx, [esp]
        mov     [eax], ecx
        mov     ecx, [esp + 4]
        mov     [eax + 4], ecx
.Lww_look:
        mov     eax, [ebx + GR_STATE]
.Lww_state:
        cmp     eax, GRAIN_BLOCKED_ON_EVENTS
        je      .Lww_claim
        cmp     eax, GRAIN_ENTERING_WAIT
        je      .Lww_spin
        cmp     eax, GRAIN_CLAIMED
        jne     .Lww_next
.Lww_spin:
        pause
        jmp     .Lww_look
.Lww_claim:
        mov     ecx, GRAIN_CLAIMED
        lock cmpxchg [ebx + GR_STATE], ecx
        jne     .Lww_state
        push    edx
        mov     ecx, LOCAL_READYQ
        PUSH_HEAD ecx, ebx, edx
        pop     edx
.Lww_next:
        mov     esi, ebp
        jmp     .Lww_node
.Lww_done:
        mov     [edx + EV_FIRST], edx
        mov     [edx + EV_LAST], edx
        pop     eax
        pop     ecx
        pop     ebx
        pop     ebp
        ret

// ---- unregistration of a static multiple wait's nodes ------------------------------------------
// In:  esi = first node, ecx = number of nodes, eax = 0: only nodes not yet fired (each under
//      its event's lock, tested again there); 1: also take and release the lock of every fired
//      node's event, so that a waker that took the token under it has stored its result.
// Keeps ebx, ebp, edi; eax, ecx, edx, esi change.
        .p2align 4
_RTSEventUnregisterNodes:
        test    ecx, ecx
        jz      9f
        push    eax
        push    ecx
.Lun_node:
        mov     edx, [esi + WN_OBJECT]
        test    edx, WN_FIRED
        jz      1f
        cmp     dword ptr [esp + 4], 0
        je      .Lun_next
        and     edx, ~WN_FIRED
1:      EVENT_LOCK edx
        test    dword ptr [esi + WN_OBJECT], WN_FIRED
        jnz     2f
        RING_UNLINK esi, eax, ecx
2:      RELEASE_EVENT(edx)
.Lun_next:
        add     esi, WN_SIZE
        dec     dword ptr [esp]
        jnz     .Lun_node
        add     esp, 8
9:      ret

// ---- static multiple wait of one word -----------------------------------------------------------
// eax = the marker of all n events; stack = [return address][n][n nodes].
        .p2align 4
_RTSEventWaitStaticMultiple0:
_RTSEventWaitStaticMultiple1:
        mov     [ebx + GR_SAVED_EBP], ebp
        lea     edx, [ebx + GR_WAIT_RESULT]
        mov     [ebx + GR_WAKE_TOKEN], edx
        mov     ebp, eax
        lea     esi, [esp + 8]
        xor     edi, edi
.Lm1_register:
        cmp     edi, [esp + 4]
        jae     .Lm1_registered
        mov     [esi + WN_GRAIN], ebx
        mov     edx, [esi + WN_OBJECT]
        EVENT_LOCK edx
        RING_INSERT_FRONT edx, esi, eax
        mov     eax, [edx + EV_VALUE]
        RELEASE_EVENT(edx)
        inc     edi
        add     esi, WN_SIZE
        cmp     eax, ebp
        je      .Lm1_register
        // Signalled already: undo the registrations and return its value.
        push    eax
        lea     esi, [esp + 12]
        mov     ecx, edi
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        pop     eax
        mov     dword ptr [ebx + GR_WAKE_TOKEN], 0
        mov     ebp, [ebx + GR_SAVED_EBP]
        MULTIPLE_RETURN edx, ecx
.Lm1_registered:
        mov     ebp, [ebx + GR_SAVED_EBP]
        mov     eax, GRAIN_ENTERING_WAIT
        xchg    [ebx + GR_STATE], eax
.Lm1_fence:
        cmp     dword ptr [ebx + GR_WAKE_TOKEN], 0
        je      _RTSEventWaitMultipleCancel
        mov     dword ptr [ebx + GR_RESUME], offset _RTSEventWaitMultipleResume
        mov     [ebx + GR_SAVED_ESP], esp
        BLOCK_IN GRAIN_BLOCKED_ON_EVENTS
        jmp     _RTSGetReadyGranule
.Lm1_end:

// A one-word multiple wait whose token was taken while it registered: running again, it
// unregisters and returns WaitResult. Stack = [return address][n][nodes].
        .p2align 4
_RTSEventWaitMultipleCancel:
        mov     eax, THREAD_ID
        xchg    [ebx + GR_STATE], eax
        lea     esi, [esp + 8]
        mov     ecx, [esp + 4]
        mov     eax, 1
        call    _RTSEventUnregisterNodes
        mov     eax, [ebx + GR_WAIT_RESULT]
        MULTIPLE_RETURN edx, ecx

// Where a woken multiple wait continues: unregister the nodes that did not fire, return
// WaitResult. While it unregisters, the stack is [WaitResult][return address][n][nodes].
        .p2align 4
_RTSEventWaitMultipleResume:
        push    dword ptr [ebx + GR_WAIT_RESULT]
.Lresume_multiple_body:
        lea     esi, [esp + 12]
        mov     ecx, [esp + 8]
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        pop     eax
        MULTIPLE_RETURN edx, ecx
.Lresume_multiple_end:

        .p2align 4
.Lresume_multiple2:
        push    dword ptr [ebx + GR_WAIT_RESULT]
.Lresume_multiple2_body:
        lea     esi, [esp + 12]
        mov     ecx, [esp + 8]
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        pop     eax
        mov     edx, [ebx + GR_WAIT_RESULT_HIGH]
        MULTIPLE_RETURN ecx, esi
.Lresume_multiple2_end:

        .p2align 4
_RTSEventWaitMultipleResumeN:
        push    dword ptr [ebx + GR_WAIT_RESULT]
.LresumeN_body:
        lea     esi, [esp + 12]
        mov     ecx, [esp + 8]
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        pop     esi
        MULTIPLE_RETURN edx, ecx
.LresumeN_end:

// EH handler inside the resume points: unregister, drop WaitResult and go on at the wait's
// return address, the exception in edi unchanged.
        .p2align 4
.Lresume_multiple_eh:
        lea     esi, [esp + 12]
        mov     ecx, [esp + 8]
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        add     esp, 4
        pop     eax
        jmp     _RTSRaiseAtPC


// Handlers of everything above, in address order (the multiple waits below add their own).
        RTS_EH_ENTRY _RTSEventsStart, _RTSPropagateException
        RTS_EH_ENTRY .Lsignals_end, _ExceptionTableFailure
        RTS_EH_ENTRY _RTSEventWaitStaticMultiple0, _RTSPropagateException
        RTS_EH_ENTRY .Lm1_register, _ExceptionTableFailure
        RTS_EH_ENTRY .Lresume_multiple_body, .Lresume_multiple_eh
        RTS_EH_ENTRY .Lresume_multiple_end, _ExceptionTableFailure
        RTS_EH_ENTRY .Lresume_multiple2_body, .Lresume_multiple_eh
        RTS_EH_ENTRY .Lresume_multiple2_end, _ExceptionTableFailure
        RTS_EH_ENTRY .LresumeN_body, .Lresume_multiple_eh
        RTS_EH_ENTRY .LresumeN_end, _ExceptionTableFailure

// ---- static multiple waits of two and N words ------------------------------------------------------
// stack = [return address][n][n nodes]; each event has its own marker.

// Scan the nodes from the last to the first; jumps to \found with edx = a signalled event's
// record. eax, ecx, edx, esi change.
.macro SCAN_EVENTS tested, found
        mov     ecx, [esp + 4]
        mov     esi, ecx
        shl     esi, 4
        lea     esi, [esp + esi + 8 - WN_SIZE]
.Lse_loop\@:
        test    ecx, ecx
        jz      .Lse_none\@
        mov     edx, [esi + WN_OBJECT]
        and     edx, ~WN_FIRED
        mov     eax, [edx + EV_VALUE + \tested]
        cmp     eax, [edx + EV_MARKER]
        jne     \found
        sub     esi, WN_SIZE
        dec     ecx
        jmp     .Lse_loop\@
.Lse_none\@:
.endm

// Result registers from event record edx.
.macro EVENT_RESULT kind
.ifc \kind,N
        lea     esi, [edx + EV_VALUE]
.else
        mov     eax, [edx + EV_VALUE]
        mov     edx, [edx + EV_VALUE2]
.endif
.endm

// Return the result registers of \kind, removing n and the nodes.
.macro KIND_RETURN kind
.ifc \kind,N
        MULTIPLE_RETURN edx, ecx
.else
        MULTIPLE_RETURN ecx, esi
.endif
.endm

.macro WAIT_MULTIPLE name, tested, kind, resume
        .p2align 4
_\name:
        SCAN_EVENTS \tested, .Lwm_early\@
        mov     [ebx + GR_SAVED_EBP], ebp
        lea     eax, [ebx + GR_WAIT_RESULT]
        mov     [ebx + GR_WAKE_TOKEN], eax
        mov     edi, [esp + 4]
        mov     esi, edi
        shl     esi, 4
        lea     esi, [esp + esi + 8 - WN_SIZE]
.Lwm_register\@:
        test    edi, edi
        jz      .Lwm_registered\@
        mov     [esi + WN_GRAIN], ebx
        mov     edx, [esi + WN_OBJECT]
        EVENT_LOCK edx
        RING_INSERT_FRONT edx, esi, eax
        RELEASE_EVENT(edx)
        sub     esi, WN_SIZE
        dec     edi
        jmp     .Lwm_register\@
.Lwm_registered\@:
        mov     dword ptr [ebx + GR_RESUME], offset \resume
        mov     [ebx + GR_SAVED_ESP], esp
        mov     eax, GRAIN_ENTERING_WAIT
        xchg    [ebx + GR_STATE], eax
.Lwm_fence\@:
        cmp     dword ptr [ebx + GR_WAKE_TOKEN], 0
        je      .Lwm_taken\@
        SCAN_EVENTS \tested, .Lwm_late\@
        BLOCK_IN GRAIN_BLOCKED_ON_EVENTS
        jmp     _RTSGetReadyGranule
.Lwm_late\@:
        // Signalled during registration: keep running, unregister, return its value.
        push    edx
        mov     eax, THREAD_ID
        xchg    [ebx + GR_STATE], eax
        lea     esi, [esp + 12]
        mov     ecx, [esp + 8]
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        pop     edx
        mov     dword ptr [ebx + GR_WAKE_TOKEN], 0
        mov     ebp, [ebx + GR_SAVED_EBP]
        EVENT_RESULT \kind
        KIND_RETURN \kind
.Lwm_taken\@:
        // A waker took the token: running again, unregister and return what it stored.
        mov     eax, THREAD_ID
        xchg    [ebx + GR_STATE], eax
        lea     esi, [esp + 8]
        mov     ecx, [esp + 4]
        mov     eax, 1
        call    _RTSEventUnregisterNodes
        mov     ebp, [ebx + GR_SAVED_EBP]
.ifc \kind,N
        mov     esi, [ebx + GR_WAIT_RESULT]
.else
        mov     eax, [ebx + GR_WAIT_RESULT]
        mov     edx, [ebx + GR_WAIT_RESULT_HIGH]
.endif
        KIND_RETURN \kind
.Lwm_early\@:
        EVENT_RESULT \kind
        KIND_RETURN \kind
.Lwm_end\@:
        // Regions: 0x2 throughout, 0x208 from the fence to the block; exceptions between the
        // end of the registration and the return unregister and propagate.
        .section .rdata$rtscs_m, "dr"
        .balign 4
        .long   _\name, .Lwm_registered\@, REGION_FRAME_UNTRUSTED, 0
        .long   .Lwm_registered\@, .Lwm_late\@, (REGION_SAMPLE_ROOT | REGION_SAMPLE_OFF_TOP), 0
        .long   .Lwm_late\@, .Lwm_end\@, REGION_FRAME_UNTRUSTED, 0
        .section .rdata$rtseh_m, "dr"
        .balign 4
        .long   _\name, _RTSPropagateException
        .long   .Lwm_register\@, _ExceptionTableFailure
        .long   .Lwm_registered\@, .Lmultiple_propagate_eh
        .long   .Lwm_late\@, _ExceptionTableFailure
        .long   .Lwm_early\@, _RTSPropagateException
        .text
.endm

        WAIT_MULTIPLE RTSEventWaitStaticMultiple2, 0, 2, .Lresume_multiple2
        WAIT_MULTIPLE RTSEventWaitStaticMultipleSecond2, 4, 2, .Lresume_multiple2
        WAIT_MULTIPLE RTSEventWaitStaticMultipleN, 0, N, _RTSEventWaitMultipleResumeN
        WAIT_MULTIPLE RTSEventWaitStaticMultipleSecondN, 4, N, _RTSEventWaitMultipleResumeN

// EH handler of the two- and N-word waits after registration: stack = [return address][n]
// [nodes]; unregister and propagate through the return address.
        .p2align 4
.Lmultiple_propagate_eh:
        mov     eax, THREAD_ID
        cmp     [ebx + GR_STATE], eax
        je      1f
        xchg    [ebx + GR_STATE], eax
1:      lea     esi, [esp + 8]
        mov     ecx, [esp + 4]
        xor     eax, eax
        call    _RTSEventUnregisterNodes
        jmp     _RTSPropagateException
_RTSEventsEnd:
        RTS_EH_ENTRY .Lmultiple_propagate_eh, _ExceptionTableFailure

// ---- critical regions and handlers -----------------------------------------------------------
        .section .rdata$rtscs_m, "dr"
        .balign 4
        .long   _RTSEventsStart, _RTSEventWaitSingle0, (REGION_SAMPLE_OFF_TOP | REGION_FRAME_UNTRUSTED), 0
        .long   _RTSEventWaitSingle0, .Lsingle_waits_end, (REGION_SAMPLE_ROOT_SWITCH | REGION_SAMPLE_OFF_TOP | REGION_FRAME_UNTRUSTED), 0
        .long   .Lsingle_waits_end, .Lsingle_resumes_end, REGION_FRAME_UNTRUSTED, 0
        .long   .Lsingle_resumes_end, .Lsignals_end, (REGION_SAMPLE_OFF_TOP | REGION_FRAME_UNTRUSTED), 0
        .long   .Lsignals_end, .Lm1_end, (REGION_SAMPLE_OFF_TOP | REGION_FRAME_UNTRUSTED), 0
        .long   .Lm1_end, .LresumeN_end, (REGION_SAMPLE_OFF_TOP | REGION_FRAME_UNTRUSTED), 0

        .text
