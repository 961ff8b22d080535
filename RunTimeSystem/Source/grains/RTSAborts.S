// Delivery of pending events (aborts and exceptions handed up by children) at safe points, the
// delay-abort regions, and the register-level side of aborting grains.
// An abort is taken before a child's exception.  Deliveries set and clear flags with bit
// operations; the level moves in whole units only.
#include "RTSLayout.h"
#include "RTSRecords.h"
#include "memory/RTSMemoryLayout.h"
#include "loader/RTSLoaderLayout.h"
#include "grains/RTSExceptionLayout.h"
#include "loader/RTSTables.inc"
#include "RTSClone.inc"
#include "grains/RTSAbortWord.inc"

        .intel_syntax noprefix

#define ABORT_WORD dword ptr [ebx + GR_ABORT_WORD]
#define EXCEPTION_HANDLERS_AREA_FLAGS 0x109

// edi = the exception of the pending event, its flag turned into the delivered one; jumps to
// \none when nothing is pending.
.macro TAKE_PENDING_EVENT none
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_PENDING_BIT
        jz      .Ltpe_child\@
        and     ABORT_WORD, ~ABORT_PENDING_BIT
        or      ABORT_WORD, ABORT_DELIVERED
        mov     edi, [ebx + GR_PENDING_ABORT_EXCEPTION]
        jmp     .Ltpe_done\@
.Ltpe_child\@:
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_CHILD_PENDING
        jz      \none
        and     ABORT_WORD, ~ABORT_CHILD_PENDING
        or      ABORT_WORD, ABORT_CHILD_HANDLED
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
        sub     ABORT_WORD, ABORT_LEVEL_UNIT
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
        add     ABORT_WORD, 2 * ABORT_LEVEL_UNIT
        or      ABORT_WORD, ABORT_IN_HANDLER
        test    byte ptr [ebx + GR_ABORT_WORD], ABORT_PENDING_BIT
        jz      .Ldda_child
        mov     edi, [ebx + GR_PENDING_ABORT_EXCEPTION]
        .globl  _RTSDeliverAbortAtReturn
_RTSDeliverAbortAtReturn:
        or      ABORT_WORD, ABORT_DELIVERED
        pop     eax
        jmp     _RTSRaiseAtPC
.Ldda_child:
        and     ABORT_WORD, ~ABORT_CHILD_PENDING
        or      ABORT_WORD, ABORT_CHILD_HANDLED
        mov     edi, [ebx + GR_PENDING_CHILD_EXCEPTION]
        pop     eax
        jmp     _RTSRaiseAtPC
.Ldda_none:
        // Nothing was recorded: an unbalanced exit.  Give the level back and return.
        add     ABORT_WORD, ABORT_LEVEL_UNIT
        ret

// Raises the internal abort at the return address, the abort word's low byte kept.
        .p2align 4
        .globl  _RTSRaiseDelayedAbort
_RTSRaiseDelayedAbort:
        and     ABORT_WORD, 0xff
        or      ABORT_WORD, (ABORT_LEVEL_UNIT | ABORT_IN_HANDLER | ABORT_DELIVERED)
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

        .p2align 4
        .globl  _RTSAbortsEnd
_RTSAbortsEnd:
        RTS_CS_REGION _RTSAbortsStart, _RTSAbortsEnd, EXCEPTION_HANDLERS_AREA_FLAGS
