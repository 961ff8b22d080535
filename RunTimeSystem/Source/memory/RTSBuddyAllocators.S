// Power-of-two block allocators: the generic family (result in eax, reached through
// AllocateBuddyTable) and the activation-record family (result in ebp, called by compiled code).
// Each family is one critical region with a clone.  The clone is the same macro body expanded a
// second time with clone=1: every instruction has the same size and offset, jumps that leave a
// region carry forced 32-bit displacements, and only the marked exits differ.  The marks
// (kind, address) let the tests compare master and clone byte for byte.
#include "RTSLayout.h"
#include "memory/RTSMemoryLayout.h"
#include "memory/RTSMemorySeams.inc"

        .intel_syntax noprefix

#define SLOT(k) fs:[AR_SLOT_OFFSET(k)]
#define TOS fs:[TLS_SLOT_OFFSET(TLS_INDEX_TOS)]
#define GCB fs:[TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
#define NATIVE_SP fs:[TEB_ARBITRARY_USER_POINTER]
#define SHQ(k) dword ptr [_gSharedARQueue + SHARED_QUEUE_OFFSET(k)]

// Kinds of marks: a clone exit (5 bytes that differ), a 32-bit displacement that leaves the region
// (the clone's value is the master's less the clone distance).
#define MARK_EXIT 1
#define MARK_OUTWARD 2

.macro MARK clone, kind, at
.if \clone == 0
        .section .rdata$memmarks,"dr"
        .long   \kind, \at
        .text
.endif
.endm

// Jump or call to code outside every cloned region.
.macro OUTJMP clone, target
        {disp32} jmp \target
.Lo\@:
        MARK    \clone, MARK_OUTWARD, (.Lo\@-4)
.endm
.macro OUTCALL clone, target
        call    \target
.Lo\@:
        MARK    \clone, MARK_OUTWARD, (.Lo\@-4)
.endm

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
        add     dword ptr [\stats + SPINSTAT_ITERATIONS], ecx
        adc     dword ptr [\stats + SPINSTAT_ITERATIONS + 4], 0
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

// Generic pop of the shared list: eax = first block (word 0 left as it is), else to \empty.
.macro GEN_SHARED_POP k, empty
        SHARED_LOCK \k, eax, _gTLAllocSharedQStatistics
        test    eax, eax
        jnz     .Lgp_got\@
        mov     SHQ(\k), 0
        jmp     \empty
.Lgp_got\@:
        mov     ecx, [eax]
        mov     SHQ(\k), ecx
.endm

// Activation-record pop: ebp = first block with word 0 cleared, else to \empty.  eax is scratch.
.macro AR_SHARED_POP k, empty
        SHARED_LOCK \k, ebp, _gARAllocSharedQStatistics
        test    ebp, ebp
        jnz     .Lap_got\@
        mov     SHQ(\k), 0
        jmp     \empty
.Lap_got\@:
        mov     eax, [ebp]
        mov     dword ptr [ebp], 0
        mov     SHQ(\k), eax
.endm

// \reg = or of the thread list heads of classes \from to 30.
.macro LARGER_TEST reg, from
        mov     \reg, SLOT(\from)
        .set    .Lcls, (\from) + 1
        .rept   SIZE_CLASS_MAX - (\from)
        or      \reg, SLOT(.Lcls)
        .set    .Lcls, .Lcls + 1
        .endr
        test    \reg, \reg
.endm

// Leave after an excursion: a pending event goes out through the clone's image of this return.
.macro ABORT_EXIT pfx, clone, name, n
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_EVENT_PENDING
        {disp32} jnz _CLONE_\name\()_Exit\n
.Lae\@:
        MARK    \clone, MARK_OUTWARD, (.Lae\@-4)
        .globl  _\pfx\name\()_Exit\n
_\pfx\name\()_Exit\n:
        MARK    \clone, MARK_EXIT, _\pfx\name\()_Exit\n
.if \clone
        {disp32} jmp _RTSCloneExitReturn
.else
        ret
        int3
        int3
        int3
        int3
.endif
// The first return's label has no number: the loader compares its distances.
.if \n == 1
        .globl  _\pfx\name\()Returned
_\pfx\name\()Returned:
.else
        .globl  _\pfx\name\()Returned\n
_\pfx\name\()Returned\n:
.endif
.endm

// ---- generic family -------------------------------------------------------------------------

// Lower half in eax stays the result; the upper half becomes the only block of thread list k.
.macro GEN_SPLIT k
        lea     ecx, [eax + (1 << (\k))]
        mov     dword ptr [ecx], 0
        mov     SLOT(\k), ecx
.endm

// Failure of an inner step: back on the grain stack, top = return address of the failing call.
.macro GEN_TAKE_FAIL clone, k
        mov     esp, TOS
        pop     ebp
        mov     eax, \k
        OUTJMP  \clone, _RTSStorageAllocationFailure
.endm

.macro GEN_BRIDGE_CALL clone, k
        push    edx
        push    esi
        push    edi
        mov     eax, \k
        OUTCALL \clone, _RTSAllocateFromC
        pop     edi
        pop     esi
        pop     edx
.endm

// Inner step of class k, on the native stack.
.macro GEN_TAKE pfx, clone, k, suf, nsuf
        .globl  _\pfx\()RTSTakeBuddy\suf
_\pfx\()RTSTakeBuddy\suf:
        mov     eax, SLOT(\k)
        test    eax, eax
        jz      .Lt_shared\@
        mov     ecx, [eax]
        mov     SLOT(\k), ecx
        ret
.Lt_shared\@:
        GEN_SHARED_POP \k, .Lt_up\@
        ret
.Lt_up\@:
.if \k == SIZE_CLASS_MAX
        GEN_TAKE_FAIL \clone, \k
.else
  .if \k >= BRIDGE_CLASS_MIN
        LARGER_TEST ecx, (\k+1)
        jz      .Lt_bridge\@
  .endif
        call    _\pfx\()RTSTakeBuddy\nsuf
        GEN_SPLIT \k
        ret
  .if \k >= BRIDGE_CLASS_MIN
.Lt_bridge\@:
        GEN_BRIDGE_CALL \clone, \k
        test    eax, eax
        jz      .Lt_fail\@
        mov     dword ptr [eax], 0
        ret
.Lt_fail\@:
        GEN_TAKE_FAIL \clone, \k
  .endif
.endif
.endm

// Slow routine of class k: the caller found thread list k empty.
.macro GEN_ALLOC pfx, clone, k, suf, nsuf
        .globl  _\pfx\()RTSAllocateBuddy\suf
_\pfx\()RTSAllocateBuddy\suf:
        GEN_SHARED_POP \k, .La_up\@
        ret
.La_up\@:
.if \k == SIZE_CLASS_MAX
        mov     eax, \k
        OUTJMP  \clone, _RTSStorageAllocationFailure
.else
        mov     eax, SLOT(\k+1)
        test    eax, eax
        jz      .La_far\@
        mov     ecx, [eax]
        mov     SLOT(\k+1), ecx
        GEN_SPLIT \k
        ret
.La_far\@:
  .if \k >= BRIDGE_CLASS_MIN
    .if \k < BRIDGE_CLASS_MAX
        LARGER_TEST ecx, (\k+2)
    .endif
        jz      .La_bridge\@
  .endif
  .if \k < BRIDGE_CLASS_MAX
        push    ebp
        mov     TOS, esp
        mov     esp, NATIVE_SP
        call    _\pfx\()RTSTakeBuddy\nsuf
        mov     esp, TOS
        mov     ebx, GCB
        pop     ebp
        GEN_SPLIT \k
        ABORT_EXIT \pfx, \clone, RTSAllocateBuddy\suf, 1
  .endif
  .if \k >= BRIDGE_CLASS_MIN
.La_bridge\@:
        push    ebp
        mov     TOS, esp
        mov     esp, NATIVE_SP
        GEN_BRIDGE_CALL \clone, \k
        mov     esp, TOS
        pop     ebp
        test    eax, eax
        jz      .La_fail\@
        mov     dword ptr [eax], 0
        ABORT_EXIT \pfx, \clone, RTSAllocateBuddy\suf, 2
.La_fail\@:
        mov     eax, \k
        OUTJMP  \clone, _RTSStorageAllocationFailure
  .endif
.endif
.endm

// ---- activation-record family ---------------------------------------------------------------

// Lower half in ebp is the result; its word 0 = the upper half, whose word 0 = 0.
.macro AR_SPLIT k
        lea     eax, [ebp + (1 << (\k))]
        mov     dword ptr [eax], 0
        mov     [ebp], eax
.endm

// Failure of an inner step: back on the grain stack above the copied word; the stack then holds
// the saved eax, the return address into compiled code and the caller's record.
.macro AR_TAKE_FAIL clone, k
        mov     esp, TOS
        lea     esp, [esp + 4]
        mov     eax, \k
        OUTJMP  \clone, _RTSARAllocationFailure
.endm

.macro AR_BRIDGE_CALL clone, k
        push    ecx
        push    edx
        push    esi
        push    edi
        mov     eax, \k
        OUTCALL \clone, _RTSAllocateFromC
        pop     edi
        pop     esi
        pop     edx
        pop     ecx
.endm

.macro AR_TAKE pfx, clone, k, suf, nsuf
        .globl  _\pfx\()RTSTakeARBuddy\suf
_\pfx\()RTSTakeARBuddy\suf:
        mov     ebp, SLOT(\k)
        test    ebp, ebp
        jz      .Lr_shared\@
        mov     eax, [ebp]
        mov     SLOT(\k), eax
        ret
.Lr_shared\@:
        AR_SHARED_POP \k, .Lr_up\@
        ret
.Lr_up\@:
.if \k == SIZE_CLASS_MAX
        AR_TAKE_FAIL \clone, \k
.else
  .if \k >= BRIDGE_CLASS_MIN
        LARGER_TEST eax, (\k+1)
        jz      .Lr_bridge\@
  .endif
        call    _\pfx\()RTSTakeARBuddy\nsuf
        lea     eax, [ebp + (1 << (\k))]
        mov     dword ptr [eax], 0
        mov     SLOT(\k), eax
        ret
  .if \k >= BRIDGE_CLASS_MIN
.Lr_bridge\@:
        AR_BRIDGE_CALL \clone, \k
        test    eax, eax
        jz      .Lr_fail\@
        mov     ebp, eax
        mov     dword ptr [ebp], 0
        ret
.Lr_fail\@:
        AR_TAKE_FAIL \clone, \k
  .endif
.endif
.endm

.macro AR_ALLOC pfx, clone, k, suf, nsuf
        .globl  _\pfx\()RTSAllocateARBuddy\suf
_\pfx\()RTSAllocateARBuddy\suf:
        push    eax
        AR_SHARED_POP \k, .Lb_up\@
        pop     eax
        ret
.Lb_up\@:
.if \k == SIZE_CLASS_MAX
        mov     eax, \k
        OUTJMP  \clone, _RTSARAllocationFailure
.else
        mov     ebp, SLOT(\k+1)
        test    ebp, ebp
        jz      .Lb_far\@
        mov     eax, [ebp]
        mov     SLOT(\k+1), eax
        AR_SPLIT \k
        pop     eax
        ret
.Lb_far\@:
  .if \k >= BRIDGE_CLASS_MIN
    .if \k < BRIDGE_CLASS_MAX
        LARGER_TEST eax, (\k+2)
    .endif
        jz      .Lb_bridge\@
  .endif
  .if \k < BRIDGE_CLASS_MAX
        push    dword ptr [esp + 8]
        mov     TOS, esp
        mov     esp, NATIVE_SP
        call    _\pfx\()RTSTakeARBuddy\nsuf
        mov     esp, TOS
        mov     ebx, GCB
        lea     esp, [esp + 4]
        AR_SPLIT \k
        pop     eax
        ABORT_EXIT \pfx, \clone, RTSAllocateARBuddy\suf, 1
  .endif
  .if \k >= BRIDGE_CLASS_MIN
.Lb_bridge\@:
        push    dword ptr [esp + 8]
        mov     TOS, esp
        mov     esp, NATIVE_SP
        AR_BRIDGE_CALL \clone, \k
        mov     esp, TOS
        lea     esp, [esp + 4]
        test    eax, eax
        jz      .Lb_fail\@
        mov     ebp, eax
        mov     dword ptr [ebp], 0
        pop     eax
        ABORT_EXIT \pfx, \clone, RTSAllocateARBuddy\suf, 2
.Lb_fail\@:
        mov     eax, \k
        OUTJMP  \clone, _RTSARAllocationFailure
  .endif
.endif
.endm

// ---- the regions ----------------------------------------------------------------------------

.macro GEN_REGION pfx, clone
        GEN_TAKE \pfx, \clone, 3, 104, 105
        GEN_ALLOC \pfx, \clone, 3, 104, 105
        GEN_TAKE \pfx, \clone, 4, 105, 106
        GEN_ALLOC \pfx, \clone, 4, 105, 106
        GEN_TAKE \pfx, \clone, 5, 106, 107
        GEN_ALLOC \pfx, \clone, 5, 106, 107
        GEN_TAKE \pfx, \clone, 6, 107, 108
        GEN_ALLOC \pfx, \clone, 6, 107, 108
        GEN_TAKE \pfx, \clone, 7, 108, 109
        GEN_ALLOC \pfx, \clone, 7, 108, 109
        GEN_TAKE \pfx, \clone, 8, 109, 10A
        GEN_ALLOC \pfx, \clone, 8, 109, 10A
        GEN_TAKE \pfx, \clone, 9, 10A, 10B
        GEN_ALLOC \pfx, \clone, 9, 10A, 10B
        GEN_TAKE \pfx, \clone, 10, 10B, 10C
        GEN_ALLOC \pfx, \clone, 10, 10B, 10C
        GEN_TAKE \pfx, \clone, 11, 10C, 10D
        GEN_ALLOC \pfx, \clone, 11, 10C, 10D
        GEN_TAKE \pfx, \clone, 12, 10D, 10E
        GEN_ALLOC \pfx, \clone, 12, 10D, 10E
        GEN_TAKE \pfx, \clone, 13, 10E, 10F
        GEN_ALLOC \pfx, \clone, 13, 10E, 10F
        GEN_TAKE \pfx, \clone, 14, 10F, 110
        GEN_ALLOC \pfx, \clone, 14, 10F, 110
        GEN_TAKE \pfx, \clone, 15, 110, 111
        GEN_ALLOC \pfx, \clone, 15, 110, 111
        GEN_TAKE \pfx, \clone, 16, 111, 112
        GEN_ALLOC \pfx, \clone, 16, 111, 112
        GEN_TAKE \pfx, \clone, 17, 112, 113
        GEN_ALLOC \pfx, \clone, 17, 112, 113
        GEN_TAKE \pfx, \clone, 18, 113, 114
        GEN_ALLOC \pfx, \clone, 18, 113, 114
        GEN_TAKE \pfx, \clone, 19, 114, 115
        GEN_ALLOC \pfx, \clone, 19, 114, 115
        GEN_TAKE \pfx, \clone, 20, 115, 116
        GEN_ALLOC \pfx, \clone, 20, 115, 116
        GEN_TAKE \pfx, \clone, 21, 116, 117
        GEN_ALLOC \pfx, \clone, 21, 116, 117
        GEN_TAKE \pfx, \clone, 22, 117, 118
        GEN_ALLOC \pfx, \clone, 22, 117, 118
        GEN_TAKE \pfx, \clone, 23, 118, 119
        GEN_ALLOC \pfx, \clone, 23, 118, 119
        GEN_TAKE \pfx, \clone, 24, 119, 11A
        GEN_ALLOC \pfx, \clone, 24, 119, 11A
        GEN_TAKE \pfx, \clone, 25, 11A, 11B
        GEN_ALLOC \pfx, \clone, 25, 11A, 11B
        GEN_TAKE \pfx, \clone, 26, 11B, 11C
        GEN_ALLOC \pfx, \clone, 26, 11B, 11C
        GEN_TAKE \pfx, \clone, 27, 11C, 11D
        GEN_ALLOC \pfx, \clone, 27, 11C, 11D
        GEN_TAKE \pfx, \clone, 28, 11D, 11E
        GEN_ALLOC \pfx, \clone, 28, 11D, 11E
        GEN_TAKE \pfx, \clone, 29, 11E, 11F
        GEN_ALLOC \pfx, \clone, 29, 11E, 11F
        GEN_TAKE \pfx, \clone, 30, 11F, 120
        GEN_ALLOC \pfx, \clone, 30, 11F, 120
.endm

.macro AR_REGION pfx, clone
        AR_TAKE \pfx, \clone, 3, 104, 105
        AR_ALLOC \pfx, \clone, 3, 104, 105
        AR_TAKE \pfx, \clone, 4, 105, 106
        AR_ALLOC \pfx, \clone, 4, 105, 106
        AR_TAKE \pfx, \clone, 5, 106, 107
        AR_ALLOC \pfx, \clone, 5, 106, 107
        AR_TAKE \pfx, \clone, 6, 107, 108
        AR_ALLOC \pfx, \clone, 6, 107, 108
        AR_TAKE \pfx, \clone, 7, 108, 109
        AR_ALLOC \pfx, \clone, 7, 108, 109
        AR_TAKE \pfx, \clone, 8, 109, 10A
        AR_ALLOC \pfx, \clone, 8, 109, 10A
        AR_TAKE \pfx, \clone, 9, 10A, 10B
        AR_ALLOC \pfx, \clone, 9, 10A, 10B
        AR_TAKE \pfx, \clone, 10, 10B, 10C
        AR_ALLOC \pfx, \clone, 10, 10B, 10C
        AR_TAKE \pfx, \clone, 11, 10C, 10D
        AR_ALLOC \pfx, \clone, 11, 10C, 10D
        AR_TAKE \pfx, \clone, 12, 10D, 10E
        AR_ALLOC \pfx, \clone, 12, 10D, 10E
        AR_TAKE \pfx, \clone, 13, 10E, 10F
        AR_ALLOC \pfx, \clone, 13, 10E, 10F
        AR_TAKE \pfx, \clone, 14, 10F, 110
        AR_ALLOC \pfx, \clone, 14, 10F, 110
        AR_TAKE \pfx, \clone, 15, 110, 111
        AR_ALLOC \pfx, \clone, 15, 110, 111
        AR_TAKE \pfx, \clone, 16, 111, 112
        AR_ALLOC \pfx, \clone, 16, 111, 112
        AR_TAKE \pfx, \clone, 17, 112, 113
        AR_ALLOC \pfx, \clone, 17, 112, 113
        AR_TAKE \pfx, \clone, 18, 113, 114
        AR_ALLOC \pfx, \clone, 18, 113, 114
        AR_TAKE \pfx, \clone, 19, 114, 115
        AR_ALLOC \pfx, \clone, 19, 114, 115
        AR_TAKE \pfx, \clone, 20, 115, 116
        AR_ALLOC \pfx, \clone, 20, 115, 116
        AR_TAKE \pfx, \clone, 21, 116, 117
        AR_ALLOC \pfx, \clone, 21, 116, 117
        AR_TAKE \pfx, \clone, 22, 117, 118
        AR_ALLOC \pfx, \clone, 22, 117, 118
        AR_TAKE \pfx, \clone, 23, 118, 119
        AR_ALLOC \pfx, \clone, 23, 118, 119
        AR_TAKE \pfx, \clone, 24, 119, 11A
        AR_ALLOC \pfx, \clone, 24, 119, 11A
        AR_TAKE \pfx, \clone, 25, 11A, 11B
        AR_ALLOC \pfx, \clone, 25, 11A, 11B
        AR_TAKE \pfx, \clone, 26, 11B, 11C
        AR_ALLOC \pfx, \clone, 26, 11B, 11C
        AR_TAKE \pfx, \clone, 27, 11C, 11D
        AR_ALLOC \pfx, \clone, 27, 11C, 11D
        AR_TAKE \pfx, \clone, 28, 11D, 11E
        AR_ALLOC \pfx, \clone, 28, 11D, 11E
        AR_TAKE \pfx, \clone, 29, 11E, 11F
        AR_ALLOC \pfx, \clone, 29, 11E, 11F
        AR_TAKE \pfx, \clone, 30, 11F, 120
        AR_ALLOC \pfx, \clone, 30, 11F, 120
.endm

        .section .rdata$memmarks,"dr"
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
        .section .rdata$memmarks,"dr"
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
        .section .rdata$memmarks,"dr"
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
        .section .rdata$rtscs_m, "dr"
        .balign 4
        .long   _RTSBuddyAllocatorStart, _RTSBuddyAllocatorEnd, ALLOCATOR_REGION_FLAGS, _CLONE_RTSBuddyAllocatorStart
        .long   _RTSARBuddyAllocatorStart, _RTSARBuddyAllocatorEnd, ALLOCATOR_REGION_FLAGS, _CLONE_RTSARBuddyAllocatorStart
        .text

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

        MEMORY_SEAM RTSCloneExitReturn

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
