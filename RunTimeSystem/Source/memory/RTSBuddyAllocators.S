// Power-of-two block allocators: the generic family (result in eax, reached through
// AllocateBuddyTable) and the activation-record family (result in ebp, called by compiled code).
// Each family is one critical region with a clone.  The clone is the same macro body expanded a
// second time with clone=1: every instruction has the same size and offset, jumps that leave a
// region carry forced 32-bit displacements, and only the marked exits differ.  The marks
// (kind, address) let the tests compare master and clone byte for byte.
#include "RTSPrelude.inc"

#define SHQ(k) dword ptr [_gSharedARQueue + SHARED_QUEUE_OFFSET(k)]

// Shared-list lock: the head word is the lock (-1 held).  \reg gets the list's content.
// Back-off with 1, 3, 7, ... 511 pauses per round, counted in \stats.
.macro SHARED_LOCK k, reg, stats
        mov     \reg, SHQ(\k)
        cmp     \reg, -1
        je      .Lsl_wait\@
        mov     \reg, -1
        xchg    \reg, SHQ(\k)
        cmp     \reg, -1
        jne     .Lsl_done\@
.Lsl_wait\@:
        push    ecx
        inc     dword ptr [\stats + SPINSTAT_RETRIES]
        mov     ecx, 1
.Lsl_round\@:
        SPINSTAT_ADD_ITERATIONS \stats, ecx
        inc     dword ptr [\stats + SPINSTAT_DELAYS]
        push    ecx
.Lsl_pause\@:
        pause
        dec     ecx
        jnz     .Lsl_pause\@
        pop     ecx
        lea     ecx, [ecx * 2 + 1]
        cmp     ecx, SPIN_PAUSE_CAP
        jbe     .Lsl_retry\@
        mov     ecx, SPIN_PAUSE_CAP
.Lsl_retry\@:
        mov     \reg, SHQ(\k)
        cmp     \reg, -1
        je      .Lsl_round\@
        mov     \reg, -1
        xchg    \reg, SHQ(\k)
        cmp     \reg, -1
        je      .Lsl_round\@
        pop     ecx
.Lsl_done\@:
.endm

// The two families run one algorithm.  \fam selects the family: GEN, the generic allocator
// (result in eax, ecx scratch, reached through AllocateBuddyTable) or AR, the activation-record
// allocator (result in ebp, eax scratch and kept for the caller, called by compiled code).

// Pop of the shared list of class k into \res (the AR family clears word 0), else to \empty.
.macro SHARED_POP fam, k, res, tmp, empty
.ifc \fam, AR
        SHARED_LOCK \k, \res, _gARAllocSharedQStatistics
.else
        SHARED_LOCK \k, \res, _gTLAllocSharedQStatistics
.endif
        test    \res, \res
        jnz     .Lsp_got\@
        mov     SHQ(\k), 0
        jmp     \empty
.Lsp_got\@:
        mov     \tmp, [\res]
.ifc \fam, AR
        mov     dword ptr [\res], 0
.endif
        mov     SHQ(\k), \tmp
.endm

// \reg = or of the thread list heads of classes \from to 30.
.macro LARGER_TEST reg, from
        mov     \reg, FREE_LIST(\from)
        .set    .Lcls, (\from) + 1
        .rept   SIZE_CLASS_MAX - (\from)
        or      \reg, FREE_LIST(.Lcls)
        .set    .Lcls, .Lcls + 1
        .endr
        test    \reg, \reg
.endm

// Leave after an excursion: a pending event goes out through the clone's image of this return.
.macro ABORT_EXIT pfx, clone, name, n
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_EVENT_PENDING
        {disp32} jnz _CLONE_\name\()_Exit\n
.Lae\@:
        CLONE_MARK \clone, CLONE_MARK_OUTWARD, (.Lae\@-4)
        .globl  _\pfx\name\()_Exit\n
_\pfx\name\()_Exit\n:
        CLONE_RET \clone
// The first return's label has no number: the loader compares its distances.
.if \n == 1
        .globl  _\pfx\name\()Returned
_\pfx\name\()Returned:
.else
        .globl  _\pfx\name\()Returned\n
_\pfx\name\()Returned\n:
.endif
.endm

// The upper half of the block in \res becomes the only block of thread list k.
.macro SPLIT_TO_LIST k, res, tmp
        lea     \tmp, [\res + (1 << (\k))]
        mov     dword ptr [\tmp], 0
        mov     FREE_LIST(\k), \tmp
.endm

// After the slow routine took a block of class k + 1: the generic family keeps the lower half
// and lists the upper one; the activation-record family links the upper half from the lower
// one's word 0.
.macro SPLIT_ALLOCATED fam, k
.ifc \fam, AR
        lea     eax, [ebp + (1 << (\k))]
        mov     dword ptr [eax], 0
        mov     [ebp], eax
.else
        SPLIT_TO_LIST \k, eax, ecx
.endif
.endm

// Failure of an inner step: back on the grain stack, to the family's storage stop with eax = k.
// The generic family's stack then holds the return address of the failing call; the
// activation-record family's the saved eax, the return address into compiled code and the
// caller's record.
.macro TAKE_FAIL fam, clone, k
        mov     esp, TOS
.ifc \fam, AR
        lea     esp, [esp + 4]
        mov     eax, \k
        CLONE_OUTJMP \clone, _RTSARAllocationFailure
.else
        pop     ebp
        mov     eax, \k
        CLONE_OUTJMP \clone, _RTSStorageAllocationFailure
.endif
.endm

.macro ALLOC_FAIL fam, clone, k
        mov     eax, \k
.ifc \fam, AR
        CLONE_OUTJMP \clone, _RTSARAllocationFailure
.else
        CLONE_OUTJMP \clone, _RTSStorageAllocationFailure
.endif
.endm

// The bridge to the standard heap keeps what the family's callers rely on.
.macro BRIDGE_CALL fam, clone, k
.ifc \fam, AR
        push    ecx
.endif
        push    edx
        push    esi
        push    edi
        mov     eax, \k
        CLONE_OUTCALL \clone, _RTSAllocateFromC
        pop     edi
        pop     esi
        pop     edx
.ifc \fam, AR
        pop     ecx
.endif
.endm

// The word at the grain stack pointer that the bridge reads: the generic family's saved ebp,
// the activation-record family's caller record (above the saved eax and the return address).
.macro PUSH_FRAME_WORD fam
.ifc \fam, AR
        push    dword ptr [esp + 8]
.else
        push    ebp
.endif
.endm
.macro DROP_FRAME_WORD fam
.ifc \fam, AR
        lea     esp, [esp + 4]
.else
        pop     ebp
.endif
.endm

// The activation-record family keeps eax for its caller.
.macro KEEP_EAX fam
.ifc \fam, AR
        push    eax
.endif
.endm
.macro RESTORE_EAX fam
.ifc \fam, AR
        pop     eax
.endif
.endm

// Inner step of class k, on the native stack: \res = a block of class k.
.macro TAKE fam, fn, res, tmp, pfx, clone, k, suf, nsuf
        .globl  _\pfx\()RTSTake\fn\suf
_\pfx\()RTSTake\fn\suf:
        mov     \res, FREE_LIST(\k)
        test    \res, \res
        jz      .Lt_shared\@
        mov     \tmp, [\res]
        mov     FREE_LIST(\k), \tmp
        ret
.Lt_shared\@:
        SHARED_POP \fam, \k, \res, \tmp, .Lt_up\@
        ret
.Lt_up\@:
.if \k == SIZE_CLASS_MAX
        TAKE_FAIL \fam, \clone, \k
.else
  .if \k >= BRIDGE_CLASS_MIN
        LARGER_TEST \tmp, (\k+1)
        jz      .Lt_bridge\@
  .endif
        call    _\pfx\()RTSTake\fn\nsuf
        SPLIT_TO_LIST \k, \res, \tmp
        ret
  .if \k >= BRIDGE_CLASS_MIN
.Lt_bridge\@:
        BRIDGE_CALL \fam, \clone, \k
        test    eax, eax
        jz      .Lt_fail\@
  .ifnc \res, eax
        mov     \res, eax
  .endif
        mov     dword ptr [\res], 0
        ret
.Lt_fail\@:
        TAKE_FAIL \fam, \clone, \k
  .endif
.endif
.endm

// Slow routine of class k: the caller found thread list k empty.
.macro ALLOC fam, fn, res, tmp, pfx, clone, k, suf, nsuf
        .globl  _\pfx\()RTSAllocate\fn\suf
_\pfx\()RTSAllocate\fn\suf:
        KEEP_EAX \fam
        SHARED_POP \fam, \k, \res, \tmp, .La_up\@
        RESTORE_EAX \fam
        ret
.La_up\@:
.if \k == SIZE_CLASS_MAX
        ALLOC_FAIL \fam, \clone, \k
.else
        mov     \res, FREE_LIST(\k+1)
        test    \res, \res
        jz      .La_far\@
        mov     \tmp, [\res]
        mov     FREE_LIST(\k+1), \tmp
        SPLIT_ALLOCATED \fam, \k
        RESTORE_EAX \fam
        ret
.La_far\@:
  .if \k >= BRIDGE_CLASS_MIN
    .if \k < BRIDGE_CLASS_MAX
        LARGER_TEST \tmp, (\k+2)
    .endif
        jz      .La_bridge\@
  .endif
  .if \k < BRIDGE_CLASS_MAX
        PUSH_FRAME_WORD \fam
        SWITCH_TO_NATIVE_STACK
        call    _\pfx\()RTSTake\fn\nsuf
        SWITCH_TO_GRAIN_STACK
        DROP_FRAME_WORD \fam
        SPLIT_ALLOCATED \fam, \k
        RESTORE_EAX \fam
        ABORT_EXIT \pfx, \clone, RTSAllocate\fn\suf, 1
  .endif
  .if \k >= BRIDGE_CLASS_MIN
.La_bridge\@:
        PUSH_FRAME_WORD \fam
        SWITCH_TO_NATIVE_STACK
        BRIDGE_CALL \fam, \clone, \k
        mov     esp, TOS
        DROP_FRAME_WORD \fam
        test    eax, eax
        jz      .La_fail\@
  .ifnc \res, eax
        mov     \res, eax
  .endif
        mov     dword ptr [\res], 0
        RESTORE_EAX \fam
        ABORT_EXIT \pfx, \clone, RTSAllocate\fn\suf, 2
.La_fail\@:
        ALLOC_FAIL \fam, \clone, \k
  .endif
.endif
.endm

// ---- the regions ----------------------------------------------------------------------------

// One family's region: the inner step and the slow routine of every class, in class order.
// Entry names carry 0x101 + k in hexadecimal.
.macro FAMILY_CLASS fam, fn, res, tmp, pfx, clone, k, suf, nsuf
        TAKE \fam, \fn, \res, \tmp, \pfx, \clone, \k, \suf, \nsuf
        ALLOC \fam, \fn, \res, \tmp, \pfx, \clone, \k, \suf, \nsuf
.endm

.macro FAMILY_REGION fam, fn, res, tmp, pfx, clone
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 3, 104, 105
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 4, 105, 106
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 5, 106, 107
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 6, 107, 108
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 7, 108, 109
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 8, 109, 10A
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 9, 10A, 10B
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 10, 10B, 10C
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 11, 10C, 10D
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 12, 10D, 10E
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 13, 10E, 10F
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 14, 10F, 110
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 15, 110, 111
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 16, 111, 112
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 17, 112, 113
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 18, 113, 114
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 19, 114, 115
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 20, 115, 116
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 21, 116, 117
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 22, 117, 118
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 23, 118, 119
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 24, 119, 11A
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 25, 11A, 11B
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 26, 11B, 11C
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 27, 11C, 11D
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 28, 11D, 11E
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 29, 11E, 11F
        FAMILY_CLASS \fam, \fn, \res, \tmp, \pfx, \clone, 30, 11F, 120
.endm

// The generic family's and the activation-record family's regions.
.macro GEN_REGION pfx, clone
        FAMILY_REGION GEN, Buddy, eax, ecx, \pfx, \clone
.endm
.macro AR_REGION pfx, clone
        FAMILY_REGION AR, ARBuddy, ebp, eax, \pfx, \clone
.endm

        .section .rdata$rtsclonemarks_m,"dr"
        .p2align 2
        .globl  _RTSBuddyAllocatorMarks
_RTSBuddyAllocatorMarks:
        .text
        .p2align 6
        .globl  _RTSBuddyAllocatorStart
_RTSBuddyAllocatorStart:
        GEN_REGION , 0
        .globl  _RTSBuddyAllocatorEnd
_RTSBuddyAllocatorEnd:
        .section .rdata$rtsclonemarks_m,"dr"
        .long   0, 0
        .globl  _RTSARBuddyAllocatorMarks
_RTSARBuddyAllocatorMarks:
        .text
        .p2align 6
        .globl  _RTSARBuddyAllocatorStart
_RTSARBuddyAllocatorStart:
        AR_REGION , 0
        .globl  _RTSARBuddyAllocatorEnd
_RTSARBuddyAllocatorEnd:
        .section .rdata$rtsclonemarks_m,"dr"
        .long   0, 0
        .text

// The clones, in master order, in the clone area of the register-level code.
        .section .text$rtsclone_memory, "xr"
        .p2align 6
        .globl  _CLONE_RTSBuddyAllocatorStart
_CLONE_RTSBuddyAllocatorStart:
        GEN_REGION CLONE_, 1
        .globl  _CLONE_RTSBuddyAllocatorEnd
_CLONE_RTSBuddyAllocatorEnd:
        .p2align 6
        .globl  _CLONE_RTSARBuddyAllocatorStart
_CLONE_RTSARBuddyAllocatorStart:
        AR_REGION CLONE_, 1
        .globl  _CLONE_RTSARBuddyAllocatorEnd
_CLONE_RTSARBuddyAllocatorEnd:

// The two regions in the run-time system's critical-region table (start, end, flags, clone), in
// the section that the loader collects the table from.
        RTS_CS_REGION _RTSBuddyAllocatorStart, _RTSBuddyAllocatorEnd, REGION_FLAGS_ALLOCATOR, _CLONE_RTSBuddyAllocatorStart
        RTS_CS_REGION _RTSARBuddyAllocatorStart, _RTSARBuddyAllocatorEnd, REGION_FLAGS_ALLOCATOR, _CLONE_RTSARBuddyAllocatorStart

// ---- outside the regions --------------------------------------------------------------------

// Bridge to the standard heap for classes 20 to 29: eax = k, on the native stack.
// Returns eax = block (0 if none); ebx = current grain, ebp = the word saved at the grain stack
// pointer, esi = that stack pointer.
        .p2align 4
        .globl  _RTSAllocateFromC
_RTSAllocateFromC:
        push    eax
        call    _RTSC_AllocateActivationRecord
        add     esp, 4
        mov     ebx, GCB
        mov     esi, TOS
        mov     ebp, [esi]
        ret

// Called by the main grain's start right after it marks its first record.
        .globl  _RTSMainStartHook
_RTSMainStartHook:
        ret


// ---- data -----------------------------------------------------------------------------------

        .section .rdata,"dr"
        .p2align 2
        .globl  _AllocateBuddyTable
_AllocateBuddyTable:
        .long   _RTSAllocateBuddy104, _RTSAllocateBuddy104, _RTSAllocateBuddy104
        .long   _RTSAllocateBuddy104
        .long   _RTSAllocateBuddy105
        .long   _RTSAllocateBuddy106
        .long   _RTSAllocateBuddy107
        .long   _RTSAllocateBuddy108
        .long   _RTSAllocateBuddy109
        .long   _RTSAllocateBuddy10A
        .long   _RTSAllocateBuddy10B
        .long   _RTSAllocateBuddy10C
        .long   _RTSAllocateBuddy10D
        .long   _RTSAllocateBuddy10E
        .long   _RTSAllocateBuddy10F
        .long   _RTSAllocateBuddy110
        .long   _RTSAllocateBuddy111
        .long   _RTSAllocateBuddy112
        .long   _RTSAllocateBuddy113
        .long   _RTSAllocateBuddy114
        .long   _RTSAllocateBuddy115
        .long   _RTSAllocateBuddy116
        .long   _RTSAllocateBuddy117
        .long   _RTSAllocateBuddy118
        .long   _RTSAllocateBuddy119
        .long   _RTSAllocateBuddy11A
        .long   _RTSAllocateBuddy11B
        .long   _RTSAllocateBuddy11C
        .long   _RTSAllocateBuddy11D
        .long   _RTSAllocateBuddy11E
        .long   _RTSAllocateBuddy11F

        .bss
        .p2align 6
        .globl  _gSharedARQueue
_gSharedARQueue:
        .space  SIZE_CLASS_COUNT * SHARED_QUEUE_STRIDE

        .data
        .p2align 6
        .globl  _gARAllocSharedQStatistics
_gARAllocSharedQStatistics:
        .space  SPINSTAT_ALIGN
        .globl  _gTLAllocSharedQStatistics
_gTLAllocSharedQStatistics:
        .space  SPINSTAT_ALIGN
