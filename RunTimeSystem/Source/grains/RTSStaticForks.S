// Static fork groups and partial-order grains. A child's record and stack lie in its parent's
// frame, so a fork only links records, adjusts counts and switches stacks.
// In:  ebx = current grain, ebp = its activation record, esp = its stack with the return
//      address (the parent's continuation) on top; ecx = child or follower record,
//      esi = address of the group's parent word, edi = child start address.
//
// The pair {state, live-child count} of a parent is claimed by other workers with one 8-byte
// compare-exchange, so every change of it made while a claim is possible is a locked
// instruction. Only the first fork's store of the count is plain: no child exists yet and the
// parent is running, so every claim fails on its state word.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"

// The parent gives up its worker to the child, which runs at once on the child's stack.
// Saves the parent's continuation, stack and frame pointer; eax is clobbered.
.macro SAVE_PARENT resume
        mov     [ebx + GR_RESUME], \resume
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     [ebx + GR_SAVED_ESP], esp
.endm

// Make child ecx current on this worker, on its own stack. eax is clobbered.
// Until the child is current an interruption can only be the parent's: the clone leaves at
// \undo there instead, and the child never starts.
.macro ENTER_CHILD clone=0, undo=
        mov     esp, ecx
        mov     eax, THREAD_ID
        mov     [ecx + GR_STATE], eax
        mov     dword ptr [ecx + GR_ABORT_WORD], 0
        mov     dword ptr [ecx + GR_CARRIED_UNITS], 0
.Lec0\@:
.if \clone
.ifnb \undo
        {disp32} jmp \undo
        int3
        int3
.else
        mov     GCB, ecx
.endif
.else
        mov     GCB, ecx
.endif
.Lec1\@:
        CLONE_DIFF \clone, .Lec0\@, .Lec1\@
.endm

// Queue child ecx at the head of this worker's queue and return to the caller; the child
// starts at \start (the follower's own start address when \start is empty).
// A child of a static fork names its parent (ebx) as its chain word, so that a sibling that
// ends here may hand it its units; a follower does not.
.macro QUEUE_CHILD clone, start
        mov     [ecx + GR_SAVED_ESP], ecx
.ifnb \start
        mov     [ecx + GR_RESUME], \start
.endif
        mov     dword ptr [ecx + GR_ABORT_WORD], 0
        mov     dword ptr [ecx + GR_CARRIED_UNITS], 0
        push    esi
        mov     edx, LOCAL_READYQ
.ifnb \start
        PUSH_HEAD edx, ecx, esi, ebx
.else
        PUSH_HEAD edx, ecx, esi
.endif
        pop     esi
        CLONE_RET \clone
.endm

        .text
        .globl  _RTSForkOnlyStaticGranule, _RTSPOForkOnlyStaticGranule
        .globl  _RTSForkFirstStaticGranule, _RTSForkNthStaticGranule
        .globl  _RTSForkLastStaticGranule, _RTSForkConcurrentLastStaticGranule
        .globl  _RTSForkConcurrentFirstStaticGranule, _RTSForkConcurrentNthStaticGranule
        .globl  _RTSParallelStaticGranuleDie, _RTSConcurrentStaticGranuleDie
        .globl  _RTSPOSignalFollower, _RTSPOSignalFollowerReady, _RTSPOSignalFollowerLast

// The forks and the partial-order signals: one critical region, its clone the second expansion.
// A clone's way into a child delivers the child's event at the child's start; a parent whose
// own event is pending leaves through the undo paths below the clones.
.macro FORK_ROUTINES pfx, clone
// A group of one child (and the start of a partial-order group): the parent hands its own
// unit of the count to the child and waits.
_\pfx\()RTSForkOnlyStaticGranule:
_\pfx\()RTSPOForkOnlyStaticGranule:
        mov     [esi], ebx
        mov     dword ptr [ebx + GR_LIVE_CHILDREN], 1
// The last child of a group runs at once and holds the parent's unit; the parent waits.
_\pfx\()RTSForkLastStaticGranule:
_\pfx\()RTSForkConcurrentLastStaticGranule:
        pop     eax
        SAVE_PARENT eax
        ENTER_CHILD \clone, RTSForkWaitUndo
        // The child is current: only it can end the group, so the parent may now wait. A
        // plain store: the ends of the children and the claims compare the whole pair, and
        // the saved words of the parent are stored before it.
        mov     dword ptr [ebx + GR_STATE], GRAIN_WAITING_FOR_CHILDREN
        mov     ebx, ecx
        CLONE_JMP_VIA \clone, edi

        .p2align 4
_\pfx\()RTSForkFirstStaticGranule:
        mov     [esi], ebx
        mov     dword ptr [ebx + GR_LIVE_CHILDREN], 2
        jmp     .L\pfx\()fork_policy
        .p2align 4
_\pfx\()RTSForkNthStaticGranule:
        GRAIN_COUNT_ADD ebx, 1
.L\pfx\()fork_policy:
        mov     edx, LOCAL_READYQ
        FORK_POLICY_RULE_A edx, eax, .L\pfx\()fork_queue
        // Run the child at once; the parent stays ready at the head of this worker's queue.
        pop     eax
        SAVE_PARENT eax
        ENTER_CHILD \clone, RTSForkReadyUndo
        PUSH_HEAD edx, ebx, esi
        mov     ebx, ecx
        CLONE_JMP_VIA \clone, edi
.L\pfx\()fork_queue:
        QUEUE_CHILD \clone, edi

        .p2align 4
_\pfx\()RTSForkConcurrentFirstStaticGranule:
        mov     [esi], ebx
        mov     dword ptr [ebx + GR_LIVE_CHILDREN], 2
        QUEUE_CHILD \clone, edi
        .p2align 4
_\pfx\()RTSForkConcurrentNthStaticGranule:
        GRAIN_COUNT_ADD ebx, 1
        QUEUE_CHILD \clone, edi

// One signal to a follower (ecx); esi = the parent word's address. At the last of its
// predecessors' signals the follower becomes a live child of the group.
        .p2align 4
_\pfx\()RTSPOSignalFollower:
        lock dec dword ptr [ecx + GR_LIVE_CHILDREN]
        jz      1f
        CLONE_RET \clone
1:      xor     eax, eax
// eax = the value left in the follower's count word (not needed here).
_\pfx\()RTSPOSignalFollowerReady:
        mov     edx, [esi]
        GRAIN_COUNT_ADD edx, 1
        mov     edx, LOCAL_READYQ
        FORK_POLICY_RULE_A edx, eax, .L\pfx\()po_queue
        // Run the follower at once; the signalling grain resumes in the master's stub, which
        // gives it back its esi and returns from its call.
        push    esi
        mov     eax, offset .Lpo_resume
        SAVE_PARENT eax
        ENTER_CHILD \clone, RTSPOReadyUndo
        PUSH_HEAD edx, ebx, esi
        mov     ebx, ecx
        CLONE_JMP_VIA_RESUME \clone, ecx
.L\pfx\()po_queue:
        QUEUE_CHILD \clone
.L\pfx\()po_resume:
        pop     esi
        CLONE_RET \clone
.endm

// The ending grain has signalled its last follower (ecx) and tested the follower's count. The
// grain that ends is never interrupted here; the follower is, once it is current.
.macro PO_LAST_TAIL pfx, clone
        jnz     .L\pfx\()po_last_die
        ENTER_CHILD \clone
        // The follower holds the ending grain's units now, its carried ones too.
        mov     eax, [ebx + GR_CARRIED_UNITS]
        mov     [ecx + GR_CARRIED_UNITS], eax
        mov     ebx, ecx
        CLONE_JMP_VIA_RESUME \clone, ecx
.L\pfx\()po_last_die:
        mov     esi, [esi]
        CLONE_JMP_OUT \clone, .Ldie_count
.endm

// The child that ended the group resumes the parent (esi) on its own worker. The parent can be
// interrupted once it is current again and back on its own stack.
.macro DIE_RESUME pfx, clone
        // The parent continues with this child's frame pointer, its own activation record.
        mov     GCB, esi
        mov     eax, [esi + GR_RESUME]
        mov     esp, [esi + GR_SAVED_ESP]
        mov     ebx, esi
        CLONE_JMP_VIA \clone, eax
.L\pfx\()die_claimed:
        // Another worker holds the parent claimed for a short update: look again.
        pause
        mov     eax, [esi + GR_STATE]
        mov     edx, [esi + GR_LIVE_CHILDREN]
        CLONE_JMP_OUT \clone, .Ldie_retry
.endm

        .p2align 4
.Lforks_start:
        FORK_ROUTINES , 0
.Lforks_end:

// The ending grain (ebx) signals its last follower (ecx) and ends. A follower that this
// signal makes ready takes over the ending grain's unit of the parent's count and runs here.
        .p2align 4
_RTSPOSignalFollowerLast:
        mov     esp, NATIVE_SP
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        lock dec dword ptr [ecx + GR_LIVE_CHILDREN]
.Lpo_last_tested:
        PO_LAST_TAIL , 0
.Lpo_last_end:

// A static child (ebx) ends; esi = the address of its group's parent word. The child that
// ends the group resumes the parent on its own worker; the others enter the scheduler.
        .p2align 4
_RTSParallelStaticGranuleDie:
_RTSConcurrentStaticGranuleDie:
        mov     esp, NATIVE_SP
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        mov     esi, [esi]
// A static child is done (the hand-over of its exception enters here too, on the native
// stack with esi = the parent).
        .globl  _RTSStaticChildDone
_RTSStaticChildDone:
.Ldie_count:
        // [esp] = the units of the parent's count that this child gives up: its own and those
        // it carries. esi = parent, ebx = the ending child.
        mov     eax, [ebx + GR_CARRIED_UNITS]
        inc     eax
        push    eax
        // A parent that is the top of this worker's deque, with the list empty, was never
        // stolen and is the newest grain here: one compare-exchange of its pair, {slot, c}
        // into {this worker, c - units}, gives up this child's units and claims the parent,
        // which is resumed here in place.
        mov     edi, LOCAL_READYQ
        cmp     dword ptr [edi + WR_HEAD], 0
        jne     .Ldie_shared
        mov     eax, [edi + WR_DEQUE_TOP]
        dec     eax
        DEQUE_SLOT edi, eax
        mov     ecx, [eax]
        cmp     ecx, esi
        jne     .Ldie_sibling
        mov     edx, [esi + GR_LIVE_CHILDREN]
1:      mov     ebx, THREAD_ID
        mov     ecx, edx
        sub     ecx, [esp]
        lock cmpxchg8b qword ptr [esi + GR_CLAIM_PAIR]
        jz      2f
        // Still in its slot: a sibling changed the count. Else a thief took the parent.
        mov     ecx, [edi + WR_DEQUE_TOP]
        dec     ecx
        DEQUE_SLOT edi, ecx
        cmp     eax, ecx
        je      1b
        jmp     .Ldie_retry
        // The ready bit stays: a fork here sets it again at once, and a thief that finds the
        // deque empty clears it, so the shared mask is not written twice per fork.
2:      dec     dword ptr [edi + WR_DEQUE_TOP]
        // The rest of a dispatch; the resume address is read after the claim.
        mov     ebp, [esi + GR_SAVED_EBP]
        jmp     .Ldie_resume
.Ldie_sibling:
        // A sibling that a static fork queued on top runs next here, as the scheduler would run
        // it: claimed as the owner's pop claims, it takes over this child's units.
        test    ecx, ecx
        jz      .Ldie_shared
        cmp     [ecx + GR_CHAIN_PARENT], esi
        jne     .Ldie_shared
        mov     edx, THREAD_ID
        lock cmpxchg [ecx + GR_STATE], edx
        jne     .Ldie_shared
        dec     dword ptr [edi + WR_DEQUE_TOP]
        pop     eax
        add     [ecx + GR_CARRIED_UNITS], eax
        DISPATCH_CLAIMED ecx
.Ldie_shared:
        // One compare-exchange of the pair gives up this child's units; the last units turn
        // {waiting, units} into {this worker, 1} at once, so no claim can slip between the end
        // of the group and the parent's resumption.
        mov     eax, [esi + GR_STATE]
        mov     edx, [esi + GR_LIVE_CHILDREN]
.Ldie_retry:
        cmp     edx, [esp]
        je      .Ldie_last
        mov     ecx, edx
        sub     ecx, [esp]
        mov     ebx, eax
        lock cmpxchg8b qword ptr [esi + GR_CLAIM_PAIR]
        jnz     .Ldie_retry
        jmp     _RTSGetReadyGranule
.Ldie_last:
        cmp     eax, GRAIN_WAITING_FOR_CHILDREN
        jne     .Ldie_claimed
        mov     ebx, THREAD_ID
        mov     ecx, 1
        lock cmpxchg8b qword ptr [esi + GR_CLAIM_PAIR]
        jnz     .Ldie_retry
.Ldie_resume:
        DIE_RESUME , 0
.Ldie_end:

// ---- the clones, in master order -----------------------------------------------------------
        CLONE_AREA_SECTION
        .p2align 4
.Lclone_forks:
        FORK_ROUTINES CLONE_, 1
        .p2align 4
.Lclone_po_last:
        PO_LAST_TAIL CLONE_, 1
        .p2align 4
.Lclone_die:
        DIE_RESUME CLONE_, 1

// A parent interrupted in a fork before its child became current (its own event pending): the
// child never starts and is marked dead, the parent is current again at its continuation,
// where the event is delivered. ecx = the child, esp = the child's record, the parent saved.
// A group of one or a last child: the child held the parent's own unit, which stays.
        .p2align 4
RTSForkWaitUndo:
        mov     dword ptr [ecx + GR_STATE], GRAIN_DEAD
        mov     esp, [ebx + GR_SAVED_ESP]
        mov     eax, [ebx + GR_RESUME]
        jmp     _RTSExceptionDispatch3
// A first or middle child: its own unit goes (the last child's unit keeps the count above 0).
RTSForkReadyUndo:
        GRAIN_COUNT_ADD ebx, -1
        jmp     RTSForkWaitUndo
// A signalling grain interrupted before its follower became current: the follower, a live
// child already, is queued instead, and the signaller takes its event at its return address.
// edx = this worker's record; the signaller's saved stack holds its esi.
RTSPOReadyUndo:
        mov     [ecx + GR_SAVED_ESP], ecx
        mov     esp, [ebx + GR_SAVED_ESP]
        PUSH_HEAD edx, ecx, esi
        pop     esi
        jmp     _RTSCloneExitReturn
        .text

// The routines lie wholly in critical regions; the stretches where the grain that runs may be
// interrupted have clones.
        CLONE_REGION_PAIR .Lforks_start, .Lforks_end, .Lclone_forks, REGION_FLAGS_FORK
        RTS_CS_REGION _RTSPOSignalFollowerLast, .Lpo_last_tested, REGION_FLAGS_FORK_LAST_TEST
        CLONE_REGION_PAIR .Lpo_last_tested, .Lpo_last_end, .Lclone_po_last, REGION_FLAGS_FORK
        RTS_CS_REGION _RTSParallelStaticGranuleDie, .Ldie_resume, REGION_FLAGS_DIE_COUNT
        CLONE_REGION_PAIR .Ldie_resume, .Ldie_end, .Lclone_die, REGION_FLAGS_DIE_RESUME
