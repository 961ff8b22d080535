// HGSet4 sets for compiled code: the register-level entries.  ebx = current grain.
// Every routine that takes a set's lock opens a delay-abort region first and closes it only
// after the lock is released, so that no abort is ever delivered with the lock held; the
// stretch that holds the lock is neither preempted nor interrupted (the tree work runs as
// ordinary functions on the worker's native stack, see RTSSets.cpp).
#include "RTSPrelude.inc"
#include "library/RTSSetLayout.h"


#define ENUM_LIST FREE_LIST(SET_ENUM_CLASS)
// Not preempted, not interrupted, frame pointer not the caller's own.
#define SET_REGION_FLAGS (REGION_NO_INTERRUPT | REGION_NO_SLICE | REGION_FRAME_UNTRUSTED)

// The word at the saved grain stack pointer is the current activation record, for the reports.
.macro TO_NATIVE
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
.endm
.macro FROM_NATIVE
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
.endm

// Takes the lock of set edi: eax = the header word it replaced (lock bit clear).  ecx, edx
// change.
.macro TAKE_SET_LOCK
        mov     eax, [edi - 4]
        test    eax, SET_LOCK_BIT
        jnz     .Ltl_busy\@
        lea     ecx, [eax + SET_LOCK_BIT]
        lock cmpxchg [edi - 4], ecx
        je      .Ltl_done\@
.Ltl_busy\@:
        call    SetLockContended
.Ltl_done\@:
.endm

        .text
        .p2align 4
_RTSSetsStart:
        RTS_EH_ENTRY _RTSSetsStart, _RTSPropagateException

// Back-off on a held set lock: one pause and d rounds (1, 3, 7 ... 511), each retry counted in
// the "Btree" statistics.
SetLockContended:
        mov     edx, 1
1:      inc     dword ptr [_gBtreeStatistics + SPINSTAT_RETRIES]
        add     dword ptr [_gBtreeStatistics + SPINSTAT_ITERATIONS], edx
        adc     dword ptr [_gBtreeStatistics + SPINSTAT_ITERATIONS + 4], 0
        inc     dword ptr [_gBtreeStatistics + SPINSTAT_DELAYS]
        pause
        mov     ecx, edx
2:      dec     ecx
        jnz     2b
        lea     edx, [edx + edx + 1]
        cmp     edx, SPIN_PAUSE_CAP
        jbe     3f
        mov     edx, SPIN_PAUSE_CAP
3:      mov     eax, [edi - 4]
        test    eax, SET_LOCK_BIT
        jnz     1b
        lea     ecx, [eax + SET_LOCK_BIT]
        lock cmpxchg [edi - 4], ecx
        jne     1b
        ret

// edi = cell: cell := a new empty set; eax = its root.
        .p2align 4
        .globl  _HGSet4New
_HGSet4New:
        DELAY_ABORT_ENTER
        TO_NATIVE
        push    dword ptr [ebx + GR_POOL]
        call    _RTSC_Set4New
        FROM_NATIVE
        mov     [edi], eax
        DELAY_ABORT_RETURN

// eax = value, edi = set: eax = 0 when added, 1 when already present.
        .p2align 4
        .globl  _HGSet4Add
_HGSet4Add:
        DELAY_ABORT_ENTER
        mov     esi, eax
        TAKE_SET_LOCK
        TO_NATIVE
        push    dword ptr [ebx + GR_POOL]
        push    eax
        push    esi
        push    edi
        call    _RTSC_Set4Add
        FROM_NATIVE
        DELAY_ABORT_RETURN

// eax = value, edi = set: eax = 0 when removed, 1 when absent.
        .p2align 4
        .globl  _HGSet4Delete
_HGSet4Delete:
        DELAY_ABORT_ENTER
        mov     esi, eax
        TAKE_SET_LOCK
        TO_NATIVE
        push    eax
        push    esi
        push    edi
        call    _RTSC_Set4Delete
        FROM_NATIVE
        DELAY_ABORT_RETURN

// edi = set: eax = the number of values.
        .p2align 4
        .globl  _HGSet4Size
_HGSet4Size:
        DELAY_ABORT_ENTER
        TAKE_SET_LOCK
        mov     edx, eax
        shr     edx, SET_FIELD_SHIFT
        and     edx, 7
        cmp     edx, SET_EMPTY_FIELD
        jne     1f
        cmp     dword ptr [edi], 0
        jne     2f
1:      mov     [edi - 4], eax
        lea     eax, [edx + 7]
        and     eax, 7
        DELAY_ABORT_RETURN
2:      TO_NATIVE
        push    eax
        push    edi
        call    _RTSC_Set4Size
        FROM_NATIVE
        DELAY_ABORT_RETURN

// eax = value, edi = set: zero flag set when present; eax unchanged.
        .p2align 4
        .globl  _HGSet4Member
_HGSet4Member:
        DELAY_ABORT_ENTER
        push    esi
        mov     esi, eax
        TAKE_SET_LOCK
        mov     edx, eax
        mov     ecx, edi
        shr     eax, SET_FIELD_SHIFT
        and     eax, 7
        cmp     eax, SET_EMPTY_FIELD
        jne     .Lmember_leaf
        cmp     dword ptr [ecx], 0
        je      .Lmember_absent
.Lmember_down:
        cmp     esi, [ecx + 4]
        ja      1f
        mov     ecx, [ecx]
        jmp     4f
1:      cmp     esi, [ecx + 12]
        ja      2f
        mov     ecx, [ecx + 8]
        jmp     4f
2:      cmp     esi, [ecx + 20]
        ja      3f
        mov     ecx, [ecx + 16]
        jmp     4f
3:      mov     ecx, [ecx + 24]
4:      mov     eax, [ecx - 4]
        shr     eax, SET_FIELD_SHIFT
        and     eax, 7
        cmp     eax, SET_EMPTY_FIELD
        je      .Lmember_down
.Lmember_leaf:
        // eax = f: the leaf holds (f + 7) mod 8 values in increasing order.
        add     eax, 7
        and     eax, 7
        jz      .Lmember_absent
        lea     eax, [ecx + 4 * eax]
5:      cmp     esi, [ecx]
        je      .Lmember_found
        jb      .Lmember_absent
        add     ecx, 4
        cmp     ecx, eax
        jne     5b
.Lmember_absent:
        mov     ecx, 1
        jmp     6f
.Lmember_found:
        xor     ecx, ecx
6:      mov     [edi - 4], edx
        mov     eax, esi
        pop     esi
        sub     dword ptr [ebx + GR_ABORT_WORD], DELAY_ABORT_UNIT
        jc      _RTSDeliverDelayedAbort
        test    ecx, ecx
        ret

// edi = set: eax = its smallest value; an empty set raises ValueNotFound at the caller.
        .p2align 4
        .globl  _HGSet4ChooseNode, _HGSet4ChoosePort
_HGSet4ChooseNode:
_HGSet4ChoosePort:
        DELAY_ABORT_ENTER
        TAKE_SET_LOCK
        mov     edx, eax
        mov     ecx, edi
1:      mov     eax, [ecx - 4]
        cmp     ecx, edi
        jne     2f
        mov     eax, edx
2:      shr     eax, SET_FIELD_SHIFT
        and     eax, 7
        cmp     eax, SET_EMPTY_FIELD
        jne     3f
        cmp     dword ptr [ecx], 0
        je      .Lchoose_empty
        mov     ecx, [ecx]
        jmp     1b
3:      mov     eax, [ecx]
        mov     [edi - 4], edx
        DELAY_ABORT_RETURN
.Lchoose_empty:
        mov     [edi - 4], edx
        sub     dword ptr [ebx + GR_ABORT_WORD], DELAY_ABORT_UNIT
        jc      _RTSDeliverDelayedAbort
        mov     eax, offset _RTSValueNotFoundException
        jmp     _RTSRaiseArithmeticException

// eax = edi = set: gives back the blocks below the root.  No lock.
        .p2align 4
        .globl  _HGSet4Destroy, _RTSSet4Destroy
_HGSet4Destroy:
_RTSSet4Destroy:
        DELAY_ABORT_ENTER
        TO_NATIVE
        push    edi
        call    _RTSC_Set4Destroy
        FROM_NATIVE
        DELAY_ABORT_RETURN

// eax = set, edi = cell: the blocks go back, cell := 0, then the root goes back.
        .p2align 4
        .globl  _HGSet4Free
_HGSet4Free:
        DELAY_ABORT_ENTER
        mov     dword ptr [edi], 0
        TO_NATIVE
        push    eax
        call    _RTSC_Set4Free
        FROM_NATIVE
        DELAY_ABORT_RETURN

// eax = set, edi = cell: cell := an enumerator before the first value.
        .p2align 4
        .globl  _HGSet4EnumeratorCreate
_HGSet4EnumeratorCreate:
        mov     edx, eax
        mov     eax, ENUM_LIST
        test    eax, eax
        jz      2f
        mov     ecx, [eax]
        mov     ENUM_LIST, ecx
1:      mov     [eax], edx
        mov     dword ptr [eax + 4 * SET_ENUM_DEPTH], 0
        mov     dword ptr [eax + 4 * SET_ENUM_POSITION], -1
        mov     [edi], eax
        ret
2:      push    ebx
        push    edx
        push    esi
        push    edi
        call    dword ptr [_AllocateBuddyTable + 4 * SET_ENUM_CLASS]
        pop     edi
        pop     esi
        pop     edx
        pop     ebx
        jmp     1b

// eax = enumerator, edi = cell: cell := the next value; past the last, EndOfEnumeration is
// raised at the caller.
        .p2align 4
        .globl  _HGSet4EnumeratorAdvance
_HGSet4EnumeratorAdvance:
        TO_NATIVE
        push    edi
        push    eax
        call    _RTSC_Set4Advance
        FROM_NATIVE
        test    eax, eax
        jz      1f
        ret
1:      mov     eax, offset _RTSEndOfEnumerationException
        jmp     _RTSRaiseArithmeticException

// eax = enumerator, edi = cell: cell := 0; the block goes back to the thread's list.
        .p2align 4
        .globl  _HGSet4EnumeratorDestroy
_HGSet4EnumeratorDestroy:
        mov     dword ptr [edi], 0
        mov     ecx, ENUM_LIST
        mov     [eax], ecx
        mov     ENUM_LIST, eax
        ret
_RTSSetsEnd:
        RTS_CS_REGION _RTSSetsStart, _RTSSetsEnd, SET_REGION_FLAGS
        RTS_EH_ENTRY _RTSSetsEnd, _RTSPropagateException
