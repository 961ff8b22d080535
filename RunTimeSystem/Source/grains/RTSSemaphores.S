// Counted semaphores: initialise, destroy, resources, try-lock, lock, unlock and reset, and the
// tracking records of option -Ds in the live-semaphore list.
//
// A semaphore's queue is a ring of the wait nodes of its grains with the record as sentinel:
// its first and last words sit where a node keeps next and previous.  Requests are granted in
// queue order: an unlock wakes from the head for as long as the head's request fits and stops
// at the first that does not; a lock whose request fits is granted at once, past the queue.
// A queued grain (state 0x86) is claimed by compare-exchange into 0x89 before it is unlinked,
// so an unlock, a reset, a doom and an abort never take it twice.  The semaphore lock is held
// while the list lock is taken, never the other way round.
//
// Register use: ebx = current grain, ebp = its activation record.  The routines keep ebx, ebp,
// esi and edi; the lock's blocking path resumes the caller with only ebx, ebp and esp.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"

#define TRACKING_CLASS 5                // a tracking record and a reset's exception: 32 bytes

        .globl  _RTSSemaphoreInitialize, _RTSSemaphoreDestroy, _RTSSemaphoreResources
        .globl  _RTSSemaphoreTryLock, _RTSSemaphoreLock, _RTSSemaphoreRemoveResource
        .globl  _RTSSemaphoreUnlock, _RTSSemaphoreAddResource, _RTSSemaphoreReset
        .globl  _RTSSemaphoresStart, _RTSSemaphoresEnd
        .globl  _gLiveSemaphoreList, _gSemaphoreTracking

        .data
        .balign 4
// Head of the tracking records, SEMTRACK_END when empty; 0 while a routine holds it.
_gLiveSemaphoreList: .long SEMTRACK_END
// Option -Ds: non-zero while semaphores are tracked.
_gSemaphoreTracking: .long 0

        .text

.macro SEM_LOCK_TAKE sem
        TAKE_LOCK_BACKOFF [\sem + SEM_LOCK], _gSemaphoreStatistics
.endm
#define SEM_RELEASE(sem) mov dword ptr [sem + SEM_LOCK], SEM_LOCK_FREE

// eax = a 32-byte block from the worker's own list, else from its class's block allocator.
// ecx changes; edx, esi, edi, ebp are kept.
.macro TAKE_BLOCK32
        mov     eax, FREE_LIST(TRACKING_CLASS)
        test    eax, eax
        jz      .Ltb_slow\@
        mov     ecx, [eax]
        mov     FREE_LIST(TRACKING_CLASS), ecx
        jmp     .Ltb_done\@
.Ltb_slow\@:
        call    dword ptr [_AllocateBuddyTable + 4 * TRACKING_CLASS]
.Ltb_done\@:
.endm

// Give the 32-byte block in \b back to the worker's own list.  \tmp changes.
.macro GIVE_BLOCK32 b, tmp
        mov     \tmp, FREE_LIST(TRACKING_CLASS)
        mov     [\b], \tmp
        mov     FREE_LIST(TRACKING_CLASS), \b
.endm

// With tracking on: store \pc into \field of the record of semaphore \sem (neither eax nor
// ecx), under the list lock whose contention counts in \stats.  A semaphore missing from the
// list changes nothing.  eax and ecx change.
.macro TRACK_UPDATE sem, pc, field, stats
        cmp     dword ptr [_gSemaphoreTracking], 0
        je      .Ltu_done\@
        TAKE_LOCK_BACKOFF [_gLiveSemaphoreList], \stats
        mov     ecx, eax
.Ltu_walk\@:
        cmp     ecx, SEMTRACK_END
        je      .Ltu_release\@
        cmp     [ecx + SEMTRACK_SEMAPHORE], \sem
        je      .Ltu_found\@
        mov     ecx, [ecx + SEMTRACK_NEXT]
        jmp     .Ltu_walk\@
.Ltu_found\@:
        mov     [ecx + \field], \pc
.Ltu_release\@:
        mov     [_gLiveSemaphoreList], eax
.Ltu_done\@:
.endm

// Claim the queued grain \g: 0x86 into 0x89 by compare-exchange; a doomer or aborter that holds
// it claimed backs out, since it cannot get the semaphore lock held here.  With \backoff, wait
// a doubling number of pauses between the tries.  eax and ecx change.
.macro CLAIM_QUEUED g, backoff
.ifnb \backoff
        push    edx
        mov     edx, 1
.endif
.Lcq_try\@:
        mov     eax, GRAIN_BLOCKED_ON_SEMAPHORE
        mov     ecx, GRAIN_CLAIMED
        lock cmpxchg [\g + GR_STATE], ecx
        je      .Lcq_done\@
.ifnb \backoff
        mov     ecx, edx
.Lcq_pause\@:
        pause
        dec     ecx
        jnz     .Lcq_pause\@
        lea     edx, [edx + edx + 1]
        cmp     edx, 511
        jbe     .Lcq_try\@
        mov     edx, 511
.else
        pause
.endif
        jmp     .Lcq_try\@
.Lcq_done\@:
.ifnb \backoff
        pop     edx
.endif
.endm

// Push grain \g at the head of this worker's ready queue.  eax, ecx change.
.macro WAKE_HERE g
        push    edx
        mov     ecx, LOCAL_READYQ
        PUSH_HEAD ecx, \g, edx
        pop     edx
.endm

        .p2align 4
_RTSSemaphoresStart:
// ---- initialise and destroy ------------------------------------------------------------------
// edi = semaphore; eax is kept.
_RTSSemaphoreInitialize:
        mov     dword ptr [edi + SEM_AVAILABLE], 0
        mov     [edi + SEM_FIRST], edi
        mov     [edi + SEM_LAST], edi
        mov     dword ptr [edi + SEM_LOCK], SEM_LOCK_FREE
        cmp     dword ptr [_gSemaphoreTracking], 0
        jne     1f
        ret
1:      push    eax
        push    ecx
        push    edx
        TAKE_BLOCK32
        mov     edx, [esp + 12]
        mov     [eax + SEMTRACK_SEMAPHORE], edi
        mov     [eax + SEMTRACK_INITIALIZED], edx
        mov     [eax + SEMTRACK_LAST_UNLOCK], edx
        mov     [eax + SEMTRACK_LAST_LOCK], edx
        mov     edx, eax
        TAKE_LOCK_BACKOFF [_gLiveSemaphoreList], _gSemaphoreStatistics
        mov     [edx + SEMTRACK_NEXT], eax
        mov     [_gLiveSemaphoreList], edx
        pop     edx
        pop     ecx
        pop     eax
        ret

// edi = semaphore; eax is kept.  Only the tracking record goes: the semaphore is the caller's.
        .p2align 4
_RTSSemaphoreDestroy:
        cmp     dword ptr [_gSemaphoreTracking], 0
        jne     1f
        ret
1:      push    eax
        push    ecx
        push    edx
        push    esi
        TAKE_LOCK_BACKOFF [_gLiveSemaphoreList], _gSemaphoreStatistics
        // eax = head; esi = the record found (0: none), edx = its predecessor (0: the head).
        xor     esi, esi
        xor     edx, edx
        mov     ecx, eax
2:      cmp     ecx, SEMTRACK_END
        je      5f
        cmp     [ecx + SEMTRACK_SEMAPHORE], edi
        je      3f
        mov     edx, ecx
        mov     ecx, [ecx + SEMTRACK_NEXT]
        jmp     2b
3:      mov     esi, ecx
        mov     ecx, [esi + SEMTRACK_NEXT]
        test    edx, edx
        jz      4f
        mov     [edx + SEMTRACK_NEXT], ecx
        jmp     5f
4:      mov     eax, ecx
5:      mov     [_gLiveSemaphoreList], eax
        test    esi, esi
        jz      6f
        GIVE_BLOCK32 esi, ecx
6:      pop     esi
        pop     edx
        pop     ecx
        pop     eax
        ret

// eax = semaphore: eax = its available count.
        .p2align 4
_RTSSemaphoreResources:
        mov     eax, [eax + SEM_AVAILABLE]
        ret

// ---- try-lock -------------------------------------------------------------------------------
// eax = semaphore, ecx = count, edi = result byte: 1 and the count taken when it fits, else 0.
        .p2align 4
_RTSSemaphoreTryLock:
        push    edx
        push    esi
        mov     edx, eax
        mov     esi, ecx
        SEM_LOCK_TAKE edx
        cmp     esi, [edx + SEM_AVAILABLE]
        ja      1f
        sub     [edx + SEM_AVAILABLE], esi
        mov     byte ptr [edi], 1
        mov     esi, [esp + 8]
        TRACK_UPDATE edx, esi, SEMTRACK_LAST_LOCK, _gMiscellaneousStatistics
        jmp     2f
1:      mov     byte ptr [edi], 0
2:      SEM_RELEASE(edx)
        mov     eax, edx
        pop     esi
        pop     edx
        ret
.Ltrylock_end:

// ---- lock -----------------------------------------------------------------------------------
// eax = semaphore, ecx = count, edi = result byte.  Returns with the byte 1 once the count is
// taken.  A grain that blocks leaves the byte's address on top of its stack; the unlock that
// grants its request stores the 1 through it and removes it, and the grain resumes at the
// return address.
        .p2align 4
_RTSSemaphoreLock:
_RTSSemaphoreRemoveResource:
        push    esi
        mov     edx, eax
        mov     esi, ecx
        SEM_LOCK_TAKE edx
        cmp     esi, [edx + SEM_AVAILABLE]
        ja      .Llock_block
        sub     [edx + SEM_AVAILABLE], esi
        mov     byte ptr [edi], 1
        mov     esi, [esp + 4]
        TRACK_UPDATE edx, esi, SEMTRACK_LAST_LOCK, _gMiscellaneousStatistics
        SEM_RELEASE(edx)
        mov     eax, edx
        pop     esi
        ret
.Llock_block:
        mov     [ebx + GR_WAIT_OBJECT], edx
        mov     [ebx + GR_WAIT_GRAIN], esi
        mov     esi, [esp + 4]
        mov     [ebx + GR_RESUME], esi
        TRACK_UPDATE edx, esi, SEMTRACK_LAST_LOCK, _gMiscellaneousStatistics
        pop     esi
        mov     [esp], edi              // the return address's word becomes the byte's address
        mov     [ebx + GR_SAVED_EBP], ebp
        mov     [ebx + GR_SAVED_ESP], esp
        // Append the node at the tail of the ring.
        lea     ecx, [ebx + GR_WAIT_NODE]
        mov     eax, [edx + SEM_LAST]
        mov     [ecx + WN_NEXT], edx
        mov     [ecx + WN_PREV], eax
        mov     [eax + WN_NEXT], ecx
        mov     [edx + SEM_LAST], ecx
.Llock_switch:
        mov     TOS, esp
        mov     esp, NATIVE_SP
        mov     eax, GRAIN_BLOCKED_ON_SEMAPHORE
        xchg    [ebx + GR_STATE], eax
        SEM_RELEASE(edx)
        jmp     _RTSGetReadyGranule
.Llock_end:

// ---- unlock ---------------------------------------------------------------------------------
// eax = semaphore, ecx = count given back, edi = result byte (stored 0).
        .p2align 4
_RTSSemaphoreUnlock:
_RTSSemaphoreAddResource:
        mov     byte ptr [edi], 0
        push    esi
        push    ebp
        mov     edx, eax
        mov     esi, ecx
        SEM_LOCK_TAKE edx
        mov     ebp, [esp + 8]
        TRACK_UPDATE edx, ebp, SEMTRACK_LAST_UNLOCK, _gMiscellaneousStatistics
        add     esi, [edx + SEM_AVAILABLE]
.Lunlock_head:
        mov     ebp, [edx + SEM_FIRST]
        cmp     ebp, edx
        je      .Lunlock_done
        cmp     [ebp + WN_GRAIN], esi
        ja      .Lunlock_done
        sub     esi, [ebp + WN_GRAIN]
        sub     ebp, GR_WAIT_NODE
        CLAIM_QUEUED ebp, backoff
        mov     eax, [ebp + GR_WAIT_NEXT]
        mov     [edx + SEM_FIRST], eax
        mov     [eax + WN_PREV], edx
        mov     eax, [ebp + GR_SAVED_ESP]
        mov     ecx, [eax]
        mov     byte ptr [ecx], 1
        add     eax, 4
        mov     [ebp + GR_SAVED_ESP], eax
        WAKE_HERE ebp
        jmp     .Lunlock_head
.Lunlock_done:
        mov     [edx + SEM_AVAILABLE], esi
        SEM_RELEASE(edx)
        mov     eax, edx
        pop     ebp
        pop     esi
        ret

// ---- reset ----------------------------------------------------------------------------------
// eax = semaphore.  Count 0; every queued grain raises RTSSemaphoreResetException at the return
// address of its lock call, with its stack as the lock's return leaves it: the word of the
// result byte's address is reused for the exception's resume address.
        .p2align 4
_RTSSemaphoreReset:
        push    esi
        push    edi
        push    ebp
        mov     edx, eax
        SEM_LOCK_TAKE edx
        mov     ebp, [esp + 12]
        TRACK_UPDATE edx, ebp, SEMTRACK_LAST_UNLOCK, _gMiscellaneousStatistics
        mov     dword ptr [edx + SEM_AVAILABLE], 0
.Lreset_head:
        mov     ebp, [edx + SEM_FIRST]
        cmp     ebp, edx
        je      .Lreset_done
        sub     ebp, GR_WAIT_NODE
        TAKE_BLOCK32
        mov     dword ptr [eax + EXO_DESCRIPTOR], offset _RTSSemaphoreResetException
        mov     dword ptr [eax + EXO_COUNT], 0
        mov     edi, eax
        CLAIM_QUEUED ebp
        mov     esi, [ebp + GR_RESUME]
        cmp     FER(FER_OBJECT), 0
        jne     1f
        mov     FER(FER_OBJECT), edi
        mov     FER(FER_PCS), esi
        mov     FER(FER_COUNT), 1
1:      mov     eax, [ebp + GR_SAVED_ESP]
        sub     eax, 4
        mov     [eax], edi
        mov     [eax + 4], esi
        mov     [ebp + GR_SAVED_ESP], eax
        mov     dword ptr [ebp + GR_RESUME], offset _RTSRaiseAtResume
        HANDLER_ENTER ebp
        mov     eax, [ebp + GR_WAIT_NEXT]
        mov     [edx + SEM_FIRST], eax
        mov     [eax + WN_PREV], edx
        WAKE_HERE ebp
        jmp     .Lreset_head
.Lreset_done:
        mov     [edx + SEM_FIRST], edx
        mov     [edx + SEM_LAST], edx
        SEM_RELEASE(edx)
        mov     eax, edx
        pop     ebp
        pop     edi
        pop     esi
        ret
_RTSSemaphoresEnd:

// ---- critical regions and handlers -----------------------------------------------------------
        RTS_CS_REGION _RTSSemaphoresStart, .Llock_switch, 0xa
        RTS_CS_REGION .Llock_switch, .Llock_end, 0x20208, .Llock_switch
        RTS_CS_REGION .Llock_end, _RTSSemaphoresEnd, 0xa

        RTS_EH_ENTRY _RTSSemaphoresStart, _RTSPropagateException
        RTS_EH_ENTRY _RTSSemaphoreTryLock, _RTSExceptionCallHandler
        RTS_EH_ENTRY .Ltrylock_end, _RTSPropagateException
        RTS_EH_ENTRY _RTSSemaphoresEnd, _ExceptionTableFailure
