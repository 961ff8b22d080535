// Critical regions: the classification of an interrupted program counter, the two common clone
// exits, the clone area with the function entry and exit families of compiled clone code.
#include "RTSPrelude.inc"


// ecx = a program counter -> eax = its CS_Table entry when the PC lies in a region, else a
// jump to \outside.  edx changed.
.macro FIND_REGION outside
        call    _RTSSearchCSTable
        cmp     ecx, [eax + CS_ENTRY_START]
        jb      \outside
        cmp     ecx, [eax + CS_ENTRY_END]
        jae     \outside
.endm

// Whether entry eax names a clone that a grain may continue in: jumps to \none when the region
// must not be interrupted or has no clone of its own.
.macro USABLE_CLONE none
        test    dword ptr [eax + CS_ENTRY_FLAGS], REGION_NO_INTERRUPT
        jnz     \none
        cmp     dword ptr [eax + CS_ENTRY_CLONE], 0
        je      \none
.endm

        .text
        .p2align 4
        .globl  _RTSCriticalStart
_RTSCriticalStart:

// eax = an interrupted grain's PC -> eax = class, esi = datum.  ecx, edx, edi kept.
//   0: inside a region, esi = the same offset in its clone (the PC itself for a region that is
//      its own clone; meaningless when the region names no clone)
//   1: outside compiled and register-level code
//   2: inside a region that must not be interrupted, esi = its flags
//   3: compiled or register-level code outside the regions, esi = the PC's handler
        .p2align 4
        .globl  _RTSClassifyInterruptPC
_RTSClassifyInterruptPC:
        push    ecx
        push    edx
        mov     ecx, eax
        FIND_REGION .Lclassify_outside
        mov     esi, [eax + CS_ENTRY_FLAGS]
        test    esi, REGION_NO_INTERRUPT
        jnz     .Lclassify_2
        mov     esi, ecx
        sub     esi, [eax + CS_ENTRY_START]
        add     esi, [eax + CS_ENTRY_CLONE]
        xor     eax, eax
        jmp     .Lclassify_done
.Lclassify_2:
        mov     eax, 2
        jmp     .Lclassify_done
.Lclassify_outside:
        cmp     ecx, [_gLoadedCodeStart]
        jb      1f
        cmp     ecx, [_gLoadedCodeEnd]
        jb      .Lclassify_3
1:      cmp     ecx, offset _RTSAsmCodeStart + 1
        jb      .Lclassify_1
        cmp     ecx, offset _RTSAsmCodeEnd
        jae     .Lclassify_1
.Lclassify_3:
        call    _RTSSearchEHTable
        mov     esi, [eax + EH_ENTRY_HANDLER]
        mov     eax, 3
        jmp     .Lclassify_done
.Lclassify_1:
        mov     eax, 1
.Lclassify_done:
        pop     edx
        pop     ecx
        ret

// int RTSC_ClassifyInterruptPC(uint32_t pc, uint32_t *datum)
        .globl  _RTSC_ClassifyInterruptPC
_RTSC_ClassifyInterruptPC:
        push    esi
        mov     eax, [esp + 8]
        call    _RTSClassifyInterruptPC
        mov     ecx, [esp + 12]
        mov     [ecx], esi
        pop     esi
        ret

// A clone's way out by return (jumped to; return address on the stack, every register live).
// A return into another region continues in that region's clone, so nested regions deliver
// once, at the outermost way out.  A return into a region without a usable clone goes back
// unchanged: the event stays pending for the next safe point.  ecx is changed.
        .p2align 4
        .globl  _RTSCloneExitReturn
_RTSCloneExitReturn:
        xchg    eax, [esp]
        push    edx
        mov     ecx, eax
        FIND_REGION .Lcer_outside
        USABLE_CLONE .Lcer_back
        sub     ecx, [eax + CS_ENTRY_START]
        add     ecx, [eax + CS_ENTRY_CLONE]
.Lcer_back:
        pop     edx
        mov     eax, ecx
        xchg    eax, [esp]
        ret
.Lcer_outside:
        // A handler takes no registers but ebx, ebp and edi: the caller's eax is dropped.
        pop     edx
        add     esp, 4
        mov     eax, ecx
        jmp     _RTSExceptionDispatch

// A clone's way out by jump: the continuation on the stack.  eax and ecx are changed.
        .p2align 4
        .globl  _RTSCloneExitJump
_RTSCloneExitJump:
        pop     eax
        push    edx
        mov     ecx, eax
        FIND_REGION .Lcej_outside
        USABLE_CLONE .Lcej_back
        sub     ecx, [eax + CS_ENTRY_START]
        add     ecx, [eax + CS_ENTRY_CLONE]
.Lcej_back:
        pop     edx
        mov     eax, ecx
        jmp     eax
.Lcej_outside:
        pop     edx
        mov     eax, ecx
        jmp     _RTSExceptionDispatch3

        .p2align 4
        .globl  _RTSCriticalEnd
_RTSCriticalEnd:
// The last area: never preempted, and nothing here has a clone.
        RTS_CS_REGION _RTSCriticalStart, _RTSCriticalEnd, REGION_FLAGS_LAST_AREA

// ---- the clone area -------------------------------------------------------------------------
// Every clone of the run-time system's own regions lies between these two labels (the linker
// sorts the sections of the clone area by name).

        .section .text$rtsclone_0, "xr"
        .p2align 6
        .globl  _RTSCloneAreaStart
_RTSCloneAreaStart:
        .section .text$rtsclone_z, "xr"
        .globl  _RTSCloneAreaEnd
_RTSCloneAreaEnd:
        int3
        RTS_CS_REGION _RTSCloneAreaStart, _RTSCloneAreaEnd, REGION_FLAGS_CLONE_AREA

// The tables that the build's clone check reads (CheckClones.py).
        .section .rdata$rtsclonepairs_a, "dr"
        .balign 4
        .globl  _RTSClonePairsStart
_RTSClonePairsStart:
        .long   _RTSBuddyAllocatorStart, _RTSBuddyAllocatorEnd, _CLONE_RTSBuddyAllocatorStart
        .long   _RTSARBuddyAllocatorStart, _RTSARBuddyAllocatorEnd, _CLONE_RTSARBuddyAllocatorStart
        .section .rdata$rtsclonepairs_z, "dr"
        .globl  _RTSClonePairsEnd
_RTSClonePairsEnd:
        .section .rdata$rtsclonemarks_a, "dr"
        .balign 4
        .globl  _RTSCloneMarksStart
_RTSCloneMarksStart:
        .section .rdata$rtsclonemarks_z, "dr"
        .globl  _RTSCloneMarksEnd
_RTSCloneMarksEnd:

        CLONE_AREA_SECTION

// Delivery of the grain's pending event with the frame left: stack = caller's record, return
// address.  An abort is taken before a child's exception.
        .p2align 4
RTSCloneDeliverRestoreAR:
        call    RTSCloneChooseEvent
        jmp     _RTSPropagateExceptionRestoreAR

        .p2align 4
RTSCloneDeliverAtReturn:
        call    RTSCloneChooseEvent
        jmp     _RTSPropagateException

// edi = the pending event's exception, its flag turned into the delivered one; with nothing
// pending, the internal abort (the clone was entered for a delivery that another path took).
RTSCloneChooseEvent:
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_PENDING_BIT
        jz      1f
        and     dword ptr [ebx + GR_ABORT_WORD], ~ABORT_PENDING_BIT
        or      dword ptr [ebx + GR_ABORT_WORD], ABORT_DELIVERED
        mov     edi, [ebx + GR_PENDING_ABORT_EXCEPTION]
        ret
1:      test    byte ptr [ebx + GR_ABORT_WORD], ABORT_CHILD_PENDING
        jz      2f
        and     dword ptr [ebx + GR_ABORT_WORD], ~ABORT_CHILD_PENDING
        or      dword ptr [ebx + GR_ABORT_WORD], ABORT_CHILD_HANDLED
        mov     edi, [ebx + GR_PENDING_CHILD_EXCEPTION]
        ret
2:      mov     edi, offset _RTSInternalAbortObject
        ret

// Procedure entry in compiled clone code, class k: ebp = the caller's record, eax = the word
// for +4 of the new record.  The record is taken and left at the head of the free list.
.macro CLONE_FUNCTION_ENTRY k, suf
        .p2align 4
        .globl  _RTSCloneFunctionEntry\suf, _CLONE_RTSFunctionEntry\suf
_RTSCloneFunctionEntry\suf:
_CLONE_RTSFunctionEntry\suf:
        push    ebp
        mov     ebp, FREE_LIST(\k)
        test    ebp, ebp
        jz      _RTSCloneFunctionEntryTail\suf
.Lcfe_have\@:
        mov     [ebp + 4], eax
        jmp     RTSCloneDeliverRestoreAR
        .globl  _RTSCloneFunctionEntryTail\suf
// The allocator leaves in word 0 what follows the block on the list: the block stays first.
_RTSCloneFunctionEntryTail\suf:
        call    _RTSAllocateARBuddy\suf
        mov     FREE_LIST(\k), ebp
        jmp     .Lcfe_have\@
.endm

// Procedure exit in compiled clone code: ebp = the record being left.
.macro CLONE_FUNCTION_EXIT k, suf
        .p2align 4
        .globl  _RTSCloneFunctionExit\suf
_RTSCloneFunctionExit\suf:
        mov     esp, [ebp]
        mov     ecx, ebp
        pop     ebp
        mov     eax, FREE_LIST(\k)
        mov     [ecx], eax
        mov     FREE_LIST(\k), ecx
        jmp     RTSCloneDeliverAtReturn
.endm

.macro CLONE_FUNCTION_FAMILIES k, suf
        CLONE_FUNCTION_ENTRY \k, \suf
        CLONE_FUNCTION_EXIT \k, \suf
.endm
        CLONE_FUNCTION_FAMILIES 5, 105
        CLONE_FUNCTION_FAMILIES 6, 106
        CLONE_FUNCTION_FAMILIES 7, 107
        CLONE_FUNCTION_FAMILIES 8, 108
        CLONE_FUNCTION_FAMILIES 9, 109
        CLONE_FUNCTION_FAMILIES 10, 10A
        CLONE_FUNCTION_FAMILIES 11, 10B
        CLONE_FUNCTION_FAMILIES 12, 10C
        CLONE_FUNCTION_FAMILIES 13, 10D
        CLONE_FUNCTION_FAMILIES 14, 10E
        CLONE_FUNCTION_FAMILIES 15, 10F
        CLONE_FUNCTION_FAMILIES 16, 110
        CLONE_FUNCTION_FAMILIES 17, 111
        CLONE_FUNCTION_FAMILIES 18, 112
        CLONE_FUNCTION_FAMILIES 19, 113
        CLONE_FUNCTION_FAMILIES 20, 114
        CLONE_FUNCTION_FAMILIES 21, 115
        CLONE_FUNCTION_FAMILIES 22, 116
        CLONE_FUNCTION_FAMILIES 23, 117
        CLONE_FUNCTION_FAMILIES 24, 118
        CLONE_FUNCTION_FAMILIES 25, 119
        CLONE_FUNCTION_FAMILIES 26, 11A
        CLONE_FUNCTION_FAMILIES 27, 11B
        CLONE_FUNCTION_FAMILIES 28, 11C
        CLONE_FUNCTION_FAMILIES 29, 11D
        CLONE_FUNCTION_FAMILIES 30, 11E

// In place of an atomic add in compiled clone code: eax = the word, ecx = the addend,
// edi = the result cell; then the pending event at the return address.
        .p2align 4
        .globl  _CLONE_RTSAtomicPlusEquals
_CLONE_RTSAtomicPlusEquals:
        lock xadd [eax], ecx
        mov     [edi], ecx
        pop     eax
        jmp     _RTSExceptionDispatch3

        .text
