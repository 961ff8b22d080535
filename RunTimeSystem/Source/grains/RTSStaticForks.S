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
.macro ENTER_CHILD
        mov     esp, ecx
        mov     eax, THREAD_ID
        mov     [ecx + GR_STATE], eax
        mov     dword ptr [ecx + GR_ABORT_WORD], 0
        mov     GCB, ecx
.endm

// Queue child ecx at the head of this worker's queue and return to the caller; the child
// starts at \start (the follower's own start address when \start is empty).
.macro QUEUE_CHILD start
        mov     [ecx + GR_SAVED_ESP], ecx
.ifnb \start
        mov     [ecx + GR_RESUME], \start
.endif
        mov     dword ptr [ecx + GR_ABORT_WORD], 0
        push    esi
        mov     edx, LOCAL_READYQ
        PUSH_HEAD edx, ecx, esi
        pop     esi
        ret
.endm

        .text
        .globl  _RTSForkOnlyStaticGranule, _RTSPOForkOnlyStaticGranule
        .globl  _RTSForkFirstStaticGranule, _RTSForkNthStaticGranule
        .globl  _RTSForkLastStaticGranule, _RTSForkConcurrentLastStaticGranule
        .globl  _RTSForkConcurrentFirstStaticGranule, _RTSForkConcurrentNthStaticGranule
        .globl  _RTSParallelStaticGranuleDie, _RTSConcurrentStaticGranuleDie
        .globl  _RTSPOSignalFollower, _RTSPOSignalFollowerReady, _RTSPOSignalFollowerLast

        .p2align 4
.Lforks_start:
// A group of one child (and the start of a partial-order group): the parent hands its own
// unit of the count to the child and waits.
_RTSForkOnlyStaticGranule:
_RTSPOForkOnlyStaticGranule:
        mov     [esi], ebx
        mov     dword ptr [ebx + GR_LIVE_CHILDREN], 1
// The last child of a group runs at once and holds the parent's unit; the parent waits.
_RTSForkLastStaticGranule:
_RTSForkConcurrentLastStaticGranule:
        pop     eax
        SAVE_PARENT eax
        ENTER_CHILD
        // The child is current: only it can end the group, so the parent may now wait.
        mov     eax, GRAIN_WAITING_FOR_CHILDREN
        xchg    [ebx + GR_STATE], eax
        mov     ebx, ecx
        jmp     edi

        .p2align 4
_RTSForkFirstStaticGranule:
        mov     [esi], ebx
        mov     dword ptr [ebx + GR_LIVE_CHILDREN], 2
        jmp     .Lfork_policy
        .p2align 4
_RTSForkNthStaticGranule:
        GRAIN_COUNT_ADD ebx, 1
.Lfork_policy:
        mov     edx, LOCAL_READYQ
        FORK_POLICY_RULE_A edx, eax, .Lfork_queue
        // Run the child at once; the parent stays ready at the head of this worker's queue.
        pop     eax
        SAVE_PARENT eax
        ENTER_CHILD
        PUSH_HEAD edx, ebx, esi
        mov     ebx, ecx
        jmp     edi
.Lfork_queue:
        QUEUE_CHILD edi

        .p2align 4
_RTSForkConcurrentFirstStaticGranule:
        mov     [esi], ebx
        mov     dword ptr [ebx + GR_LIVE_CHILDREN], 2
        QUEUE_CHILD edi
        .p2align 4
_RTSForkConcurrentNthStaticGranule:
        GRAIN_COUNT_ADD ebx, 1
        QUEUE_CHILD edi

// One signal to a follower (ecx); esi = the parent word's address. At the last of its
// predecessors' signals the follower becomes a live child of the group.
        .p2align 4
_RTSPOSignalFollower:
        lock dec dword ptr [ecx + GR_LIVE_CHILDREN]
        jz      1f
        ret
1:      xor     eax, eax
// eax = the value left in the follower's count word (not needed here).
_RTSPOSignalFollowerReady:
        mov     edx, [esi]
        GRAIN_COUNT_ADD edx, 1
        mov     edx, LOCAL_READYQ
        FORK_POLICY_RULE_A edx, eax, .Lpo_queue
        // Run the follower at once; the signalling grain resumes in the stub, which gives it
        // back its esi and returns from its call.
        push    esi
        mov     eax, offset .Lpo_resume
        SAVE_PARENT eax
        ENTER_CHILD
        PUSH_HEAD edx, ebx, esi
        mov     ebx, ecx
        jmp     dword ptr [ecx + GR_RESUME]
.Lpo_queue:
        QUEUE_CHILD
.Lpo_resume:
        pop     esi
        ret
.Lforks_end:

// The ending grain (ebx) signals its last follower (ecx) and ends. A follower that this
// signal makes ready takes over the ending grain's unit of the parent's count and runs here.
        .p2align 4
_RTSPOSignalFollowerLast:
        mov     esp, NATIVE_SP
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        lock dec dword ptr [ecx + GR_LIVE_CHILDREN]
.Lpo_last_tested:
        jnz     .Lpo_last_die
        ENTER_CHILD
        mov     ebx, ecx
        jmp     dword ptr [ecx + GR_RESUME]
.Lpo_last_die:
        mov     esi, [esi]
        jmp     .Ldie_count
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
        // esi = parent. One compare-exchange of the pair gives up this child's unit; the last
        // unit turns {waiting, 1} into {this worker, 1} at once, so no claim can slip between
        // the end of the group and the parent's resumption.
        mov     eax, [esi + GR_STATE]
        mov     edx, [esi + GR_LIVE_CHILDREN]
.Ldie_retry:
        cmp     edx, 1
        je      .Ldie_last
        lea     ecx, [edx - 1]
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
        // The parent continues with this child's frame pointer, its own activation record.
        mov     GCB, esi
        mov     eax, [esi + GR_RESUME]
        mov     esp, [esi + GR_SAVED_ESP]
        mov     ebx, esi
        jmp     eax
.Ldie_claimed:
        // Another worker holds the parent claimed for a short update: look again.
        pause
        mov     eax, [esi + GR_STATE]
        mov     edx, [esi + GR_LIVE_CHILDREN]
        jmp     .Ldie_retry
.Ldie_end:

// The routines lie wholly in critical regions (their clones come later).
        RTS_CS_REGION .Lforks_start, .Lforks_end, REGION_FLAGS_FORK
        RTS_CS_REGION _RTSPOSignalFollowerLast, .Lpo_last_tested, REGION_FLAGS_FORK_LAST_TEST
        RTS_CS_REGION .Lpo_last_tested, .Lpo_last_end, REGION_FLAGS_FORK
        RTS_CS_REGION _RTSParallelStaticGranuleDie, .Ldie_resume, REGION_FLAGS_DIE_COUNT
        RTS_CS_REGION .Ldie_resume, .Ldie_end, REGION_FLAGS_DIE_RESUME

