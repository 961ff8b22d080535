// Exceptions: objects, the built-in kinds, raise, acknowledge and replace, the workers' trap
// handler, handler lookup, the continuation routines and the frame-release families.
// While an exception travels edi holds its object, ebx the grain, ebp the activation record.
#include "RTSPrelude.inc"



// Appends the program counter in \reg to the backtrace while edi is the traced object and the
// backtrace has room.  edx is scratch.
.macro RECORD_PC reg
        cmp     edi, FER(FER_OBJECT)
        jne     .Lrec_done\@
        mov     edx, FER(FER_COUNT)
        cmp     edx, FER_MAX_PCS
        jae     .Lrec_done\@
        mov     [_FirstExceptionRecord + FER_PCS + 4 * edx], \reg
        inc     edx
        mov     FER(FER_COUNT), edx
.Lrec_done\@:
.endm

// Traces the new object \obj raised at \reg when no other exception is traced.
.macro TRACE_NEW obj, reg
        cmp     FER(FER_OBJECT), 0
        jne     .Ltr_done\@
        mov     FER(FER_OBJECT), \obj
        mov     FER(FER_PCS), \reg
        mov     FER(FER_COUNT), 1
.Ltr_done\@:
.endm

// The same in a raise routine: its clone traces into a scratch record that nothing reads, so
// the two copies differ only in the record's address.
.macro RAISE_TRACE clone, obj, reg
.if \clone
        .set    .Ltrace_rec, _RTSCloneTraceScratch
.else
        .set    .Ltrace_rec, _FirstExceptionRecord
.endif
.Lrt0\@: cmp   dword ptr [.Ltrace_rec + FER_OBJECT], 0
.Lrt1\@: jne   .Lrt_done\@
.Lrt2\@: mov   [.Ltrace_rec + FER_OBJECT], \obj
.Lrt3\@: mov   [.Ltrace_rec + FER_PCS], \reg
.Lrt4\@: mov   dword ptr [.Ltrace_rec + FER_COUNT], 1
.Lrt_done\@:
        CLONE_DIFF \clone, .Lrt0\@, .Lrt1\@
        CLONE_DIFF \clone, .Lrt2\@, .Lrt_done\@
.endm

// The raise's handler level: the clone adds nothing (the interruption that sent the grain there
// already gave the handler to come its level).
.macro RAISE_HANDLER_LEVEL clone
.Lrh0\@:
.if \clone
        .byte   0x81, 0x43, GR_ABORT_WORD              // add dword ptr [ebx + 0x18], 0 (imm32)
        .long   0
        or      dword ptr [ebx + GR_ABORT_WORD], 0
.else
        add     dword ptr [ebx + GR_ABORT_WORD], ABORT_LEVEL_UNIT
        or      dword ptr [ebx + GR_ABORT_WORD], ABORT_IN_HANDLER
.endif
.Lrh1\@:
        CLONE_DIFF \clone, .Lrh0\@, .Lrh1\@
.endm

// Continue at the handler in eax with the object in edi; the clone instead gives the object back
// and delivers the grain's pending event at that handler.
.macro RAISE_TO_HANDLER clone
.Lrj\@:
        CLONE_MARK \clone, CLONE_MARK_DIFF, .Lrj\@
.if \clone
        {disp32} jmp RTSRaiseCloneDeliver
.else
        jmp     eax
        int3
        int3
        int3
.endif
.endm

// eax = a 32-byte block from the worker's own list, else from the slow allocator of its class.
// ecx is changed; edx, esi, edi, ebp are kept.
.macro TAKE_COUNT_FORM_BLOCK
        mov     eax, FREE_LIST(EXO_COUNT_FORM_CLASS)
        test    eax, eax
        jz      .Ltk_slow\@
        mov     ecx, [eax]
        mov     FREE_LIST(EXO_COUNT_FORM_CLASS), ecx
        jmp     .Ltk_done\@
.Ltk_slow\@:
        call    dword ptr [_AllocateBuddyTable + 4 * EXO_COUNT_FORM_CLASS]
.Ltk_done\@:
.endm

// An exception that leaves the program's main procedure continues at the handler that the
// marker after the main call names: the main call's return address is that marker, which
// ends where the main grain's termination begins.  (The scheduler's entries lie below.)
        RTS_EH_ENTRY (_RTSMainGrainTermination - CALL_SITE_MARKER_BYTES), _TopLevelExceptionHandler

        .text
        .p2align 4
        .globl  _RTSExceptionsStart
_RTSExceptionsStart:
// No exception may arise in the routines that move one.
        RTS_EH_ENTRY _RTSExceptionsStart, _ExceptionTableFailure
        int3                                           // no region starts with the area

// ---- raise ----------------------------------------------------------------------------------

// The raise routines but the verify raise form one critical region with a clone.  The clone
// builds the object as the master does, then frees it and delivers the pending event instead.
// Count-form raise of n argument words: descriptor pushed, eax = argument 1, edx = argument 2.
// The word after the call is the displacement of the handler.
.macro RAISE_COUNT_FORM pfx, clone, n
        .p2align 4
        .globl  _\pfx\()RTSExceptionRaise\n
_\pfx\()RTSExceptionRaise\n:
.if \clone == 0
        .globl  _RTSRaiseException\n
_RTSRaiseException\n:
.endif
        inc     dword ptr [_gExceptionsRaised]
        push    eax
        TAKE_COUNT_FORM_BLOCK
        mov     edi, eax
        pop     eax
        mov     dword ptr [edi + EXO_COUNT], \n
.if \n >= 1
        mov     [edi + EXO_ARG1], eax
.endif
.if \n >= 2
        mov     [edi + EXO_ARG2], edx
.endif
        pop     ecx
        RAISE_TRACE \clone, edi, ecx
        pop     dword ptr [edi + EXO_DESCRIPTOR]
        RAISE_HANDLER_LEVEL \clone
        mov     eax, [ecx]
        lea     eax, [ecx + eax + 4]
        RAISE_TO_HANDLER \clone
.endm

.macro RAISE_REGION pfx, clone
        RAISE_COUNT_FORM \pfx, \clone, 0
        RAISE_COUNT_FORM \pfx, \clone, 1
        RAISE_COUNT_FORM \pfx, \clone, 2

// Nothing passed: the descriptor goes under the return address.
        .p2align 4
        .globl  _\pfx\()RTSRaiseDivideByZeroException
_\pfx\()RTSRaiseDivideByZeroException:
        push    dword ptr [esp]
        mov     dword ptr [esp + 4], offset _RTSDivideByZeroException
        jmp     _\pfx\()RTSExceptionRaise0

// Typed raise: descriptor pushed, then the argument block; eax = the ExceptionArgumentType.
        .p2align 4
        .globl  _\pfx\()RTSExceptionRaiseN
_\pfx\()RTSExceptionRaiseN:
.if \clone == 0
        .globl  _RTSRaiseExceptionN
_RTSRaiseExceptionN:
.endif
        inc     dword ptr [_gExceptionsRaised]
        push    esi
        push    eax                                    // [esp] = T, [esp+4] = esi, [esp+8] = A
        mov     ecx, [eax + EXT_BLOCK_SIZE]
        lea     ecx, [ecx + EXO_FIXED_BYTES - 1]
        bsr     ecx, ecx
        inc     ecx
        cmp     ecx, EXO_MIN_CLASS
        jae     1f
        mov     ecx, EXO_MIN_CLASS
1:      mov     eax, FREE_LIST_AT(ecx)
        test    eax, eax
        jz      2f
        mov     edx, [eax]
        mov     FREE_LIST_AT(ecx), edx
        jmp     3f
2:      call    dword ptr [_AllocateBuddyTable + 4 * ecx]
3:      mov     edi, eax
        mov     ecx, [esp]
        mov     [edi + EXO_COUNT], ecx
        lea     eax, [edi + EXO_ARG1]
        push    edi
        call    dword ptr [ecx + EXT_INITIALISER]
        mov     edi, eax
        lea     esi, [esp + 16]                        // the argument block above A
        mov     ecx, [esp + 4]
        call    dword ptr [ecx + EXT_COPIER]
        pop     edi
        pop     eax                                    // T
        pop     esi
        pop     ecx                                    // A
        RAISE_TRACE \clone, edi, ecx
        add     esp, [eax + EXT_BLOCK_SIZE]
        pop     dword ptr [edi + EXO_DESCRIPTOR]
        RAISE_HANDLER_LEVEL \clone
        mov     eax, [ecx]
        lea     eax, [ecx + eax + 4]
        RAISE_TO_HANDLER \clone
.endm

#define RAISE_REGION_FLAGS (REGION_SAMPLE_OFF_TOP | REGION_HANDLER_CODE)
        .p2align 4
        .globl  _RTSRaiseRegionStart
_RTSRaiseRegionStart:
        RAISE_REGION , 0
        .globl  _RTSRaiseRegionEnd
_RTSRaiseRegionEnd:

// eax = argument 1, no descriptor pushed; the handler level is added before the block is taken,
// so an interruption finds it inside a handler and the raise needs no clone.
        .p2align 4
        .globl  _RTSRaiseVerifyException
_RTSRaiseVerifyException:
        inc     dword ptr [_gExceptionsRaised]
        HANDLER_ENTER
        push    eax
        TAKE_COUNT_FORM_BLOCK
        mov     edi, eax
        pop     eax
        mov     dword ptr [edi + EXO_COUNT], 1
        mov     [edi + EXO_ARG1], eax
        mov     dword ptr [edi + EXO_DESCRIPTOR], offset _RTSVerifyException
        pop     ecx
        TRACE_NEW edi, ecx
        mov     eax, [ecx]
        lea     eax, [ecx + eax + 4]
        jmp     eax

// ---- acknowledge and replace ----------------------------------------------------------------

// Gives the object in edi back to the worker's list of its class, after the finaliser of a
// typed object; the two static abort objects are never freed.  eax, ecx, edx changed.
        .p2align 4
        .globl  _RTSFreeExceptionObject
_RTSFreeExceptionObject:
RTSFreeExceptionObject:
        cmp     edi, offset _RTSInternalAbortObject
        je      9f
        cmp     edi, offset _RTSExternalAbortObject
        je      9f
        mov     eax, [edi + EXO_COUNT]
        cmp     eax, EXO_COUNT_FORM_MAX
        ja      1f
        lea     eax, [EXO_FIXED_BYTES + 4 * eax]
        jmp     2f
1:      push    edi
        push    eax                                    // T
        push    dword ptr [eax + EXT_BLOCK_SIZE]
        mov     ecx, eax
        lea     eax, [edi + EXO_ARG1]
        call    dword ptr [ecx + EXT_FINALISER]
        add     esp, 4
        pop     eax
        pop     edi
        mov     eax, [eax + EXT_BLOCK_SIZE]
        add     eax, EXO_FIXED_BYTES
2:      dec     eax
        bsr     ecx, eax
        inc     ecx
        cmp     ecx, EXO_MIN_CLASS
        jae     3f
        mov     ecx, EXO_MIN_CLASS
3:      mov     eax, FREE_LIST_AT(ecx)
        mov     [edi], eax
        mov     FREE_LIST_AT(ecx), edi
9:      ret

// void RTSC_FreeExceptionObject(object), on the worker's native stack.
        .globl  _RTSC_FreeExceptionObject
_RTSC_FreeExceptionObject:
        push    edi
        mov     edi, [esp + 8]
        call    RTSFreeExceptionObject
        pop     edi
        ret

// edi = the object whose handler ends.
        .p2align 4
        .globl  _RTSAcknowledgeException, _RTSExceptionAcknowledge
_RTSAcknowledgeException:
_RTSExceptionAcknowledge:
        cmp     FER(FER_OBJECT), edi
        jne     1f
        mov     FER(FER_OBJECT), 0
1:      call    RTSFreeExceptionObject
        HANDLER_LEAVE _RTSDeliverDelayedAbort
        ret

// edi = the new object (already raised), esi = the object being handled.
        .p2align 4
        .globl  _RTSExceptionReplace
_RTSExceptionReplace:
        mov     FER(FER_OBJECT), edi
        push    edi
        mov     edi, esi
        call    RTSFreeExceptionObject
        pop     edi
        // The new object's handler goes on: only the old one's level ends.
        sub     ABORT_WORD(ebx), ABORT_LEVEL_UNIT
        jb      _RTSDeliverDelayedAbort
        ret

// edi = an object, ecx = a destination: continues in the descriptor's name routine with the
// arguments in eax (typed: the block's address) and edx, and edi = the destination.
        .p2align 4
        .globl  _RTSApplyException
_RTSApplyException:
        mov     edx, [edi + EXO_DESCRIPTOR]
        push    dword ptr [edx + EXD_NAME_ROUTINE]
        lea     eax, [edi + EXO_ARG1]
        cmp     dword ptr [edi + EXO_COUNT], EXO_COUNT_FORM_MAX
        ja      1f
        mov     eax, [edi + EXO_ARG1]
        mov     edx, [edi + EXO_ARG2]
1:      mov     edi, ecx
        ret

// ---- continuation routines ------------------------------------------------------------------

// eax = a program counter: recorded in the backtrace, then its handler.
        .p2align 4
        .globl  _RTSRaiseAtPC
_RTSRaiseAtPC:
        RECORD_PC eax
// eax = a program counter: its handler, not recorded.
        .globl  _RTSExceptionJumpToHandler
_RTSExceptionJumpToHandler:
        mov     ecx, eax
        call    _RTSSearchEHTable
        jmp     dword ptr [eax + EH_ENTRY_HANDLER]

        .p2align 4
        .globl  _RTSPropagateException
_RTSPropagateException:
        pop     eax
        jmp     _RTSRaiseAtPC

        .p2align 4
        .globl  _RTSPropagateExceptionRestoreAR
_RTSPropagateExceptionRestoreAR:
        pop     ebp
        pop     eax
        jmp     _RTSRaiseAtPC

        .p2align 4
        .globl  _RTSExceptionCallHandler
_RTSExceptionCallHandler:
        pop     eax
        jmp     _RTSExceptionJumpToHandler

        .p2align 4
        .globl  _RTSAllocateARBuddyAbort
_RTSAllocateARBuddyAbort:
        pop     ebp
        pop     eax
        jmp     _RTSRaiseAtPC

// Stack: saved ebx, one word, the return address R of the compiled call site, which is followed
// by a handler marker.  R and the word stay.
        .p2align 4
        .globl  _RTSGotoMarkedHandler
_RTSGotoMarkedHandler:
        pop     ebx
        mov     eax, [esp + 4]
        RECORD_PC eax
        mov     ecx, [eax + 1]
        lea     eax, [eax + ecx + CALL_SITE_MARKER_BYTES]
        jmp     eax

// n words above the return address: 100 pops it, the others read it in place.
.macro POP_N_GOTO_EH n
        .p2align 4
        .globl  _RTSPopNGotoEH10\n
_RTSPopNGotoEH10\n:
.if \n == 0
        pop     eax
.else
        mov     eax, [esp + 4 * \n]
.endif
        jmp     _RTSRaiseAtPC
.endm
        .irp    n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9
        POP_N_GOTO_EH \n
        .endr

// Floating-point handlers: leave the x87 unit in a known state, then propagate.
        .p2align 4
        .globl  _RTSResetFPUAndPropagate
_RTSResetFPUAndPropagate:
        push    eax
        fnstcw  word ptr [esp]
        fninit
        fldcw   word ptr [esp]
        add     esp, 4
        jmp     _RTSPropagateException

        .p2align 4
        .globl  _RTSFLDCWFPUStandardEH
_RTSFLDCWFPUStandardEH:
        fldcw   word ptr [_RTSFPUStandardMode]
        jmp     _RTSPropagateException

// ---- frame release --------------------------------------------------------------------------

// The procedure's code proper, frame class k: canary checks when enabled, esp to the link cell,
// the frame onto the worker's list, then on through the caller's frame and return address.
.macro CLEANUP_AR_AND_PROPAGATE k, suf
        .p2align 4
        .globl  _RTSCleanupARAndPropagate\suf
_RTSCleanupARAndPropagate\suf:
        cmp     dword ptr [_gCanaryChecking], 0
        jne     .Lcanary\@
.Lrelease\@:
        mov     esp, [ebp]
        mov     eax, FREE_LIST(\k)
        mov     [ebp], eax
        mov     FREE_LIST(\k), ebp
        pop     ebp
        pop     eax
        jmp     _RTSRaiseAtPC
.Lcanary\@:
        lea     ecx, [ebp + (1 << \k)]                 // E, the frame's end
        cmp     esp, ecx
        jae     _RTSUnbalancedStackPropagationStop
        cmp     esp, ebp
        jbe     _RTSUnbalancedStackPropagationStop
        lea     edx, [ecx - FRAME_BOS_CANARY_BACK]
        cmp     esp, edx
        ja      1f
        cmp     dword ptr [edx], FRAME_CANARY
        jne     _RTSBOSCanaryPropagationStop
1:      mov     [edx], ebx
        mov     eax, [ecx - FRAME_TOS_POINTER_BACK]
        cmp     eax, ebp
        jbe     _RTSTOSCanaryPropagationStop
        cmp     eax, esp
        jae     _RTSTOSCanaryPropagationStop
        cmp     dword ptr [eax], FRAME_CANARY
        jne     _RTSTOSCanaryPropagationStop
        mov     [eax], ebx
        jmp     .Lrelease\@
.endm

// The entry stretch in which the new frame exists but esp still addresses the link cell.
.macro TRANSITION_TO_NEW_AR_ABORT k, suf
        .p2align 4
        .globl  _RTSTransitionToNewARAbort\suf
_RTSTransitionToNewARAbort\suf:
        mov     eax, FREE_LIST(\k)
        mov     [ebp], eax
        mov     FREE_LIST(\k), ebp
        pop     ebp
        pop     eax
        jmp     _RTSRaiseAtPC
.endm

.macro FRAME_RELEASE_FAMILIES k, suf
        CLEANUP_AR_AND_PROPAGATE \k, \suf
        TRANSITION_TO_NEW_AR_ABORT \k, \suf
.endm
        FRAME_RELEASE_FAMILIES 5, 105
        FRAME_RELEASE_FAMILIES 6, 106
        FRAME_RELEASE_FAMILIES 7, 107
        FRAME_RELEASE_FAMILIES 8, 108
        FRAME_RELEASE_FAMILIES 9, 109
        FRAME_RELEASE_FAMILIES 10, 10A
        FRAME_RELEASE_FAMILIES 11, 10B
        FRAME_RELEASE_FAMILIES 12, 10C
        FRAME_RELEASE_FAMILIES 13, 10D
        FRAME_RELEASE_FAMILIES 14, 10E
        FRAME_RELEASE_FAMILIES 15, 10F
        FRAME_RELEASE_FAMILIES 16, 110
        FRAME_RELEASE_FAMILIES 17, 111
        FRAME_RELEASE_FAMILIES 18, 112
        FRAME_RELEASE_FAMILIES 19, 113
        FRAME_RELEASE_FAMILIES 20, 114
        FRAME_RELEASE_FAMILIES 21, 115
        FRAME_RELEASE_FAMILIES 22, 116
        FRAME_RELEASE_FAMILIES 23, 117
        FRAME_RELEASE_FAMILIES 24, 118
        FRAME_RELEASE_FAMILIES 25, 119
        FRAME_RELEASE_FAMILIES 26, 11A
        FRAME_RELEASE_FAMILIES 27, 11B
        FRAME_RELEASE_FAMILIES 28, 11C
        FRAME_RELEASE_FAMILIES 29, 11D
        FRAME_RELEASE_FAMILIES 30, 11E

// No frame class has these suffixes, so no frame can name them: reaching one is a table fault.
        .globl  _RTSCleanupARAndPropagate11F, _RTSCleanupARAndPropagate120
        .globl  _RTSTransitionToNewARAbort11F, _RTSTransitionToNewARAbort120
_RTSCleanupARAndPropagate11F:
_RTSCleanupARAndPropagate120:
_RTSTransitionToNewARAbort11F:
_RTSTransitionToNewARAbort120:
        jmp     _ExceptionTableFailure

// ---- trap handler ---------------------------------------------------------------------------

// Structured exception handler of each worker thread (record, frame, context, dispatcher).
// A divide by zero on a grain stack continues at the handler of the faulting instruction with
// a new exception in edi; everything else is a foreign exception.
        .p2align 4
        .globl  _RTSTrapHandler
_RTSTrapHandler:
        mov     eax, [esp + 4]
        test    dword ptr [eax + 4], TRAP_UNWINDING_FLAGS
        jnz     .Ltrap_search
        inc     dword ptr [_gTrapsTaken]
        cmp     esp, STACK_LIMIT
        jb      1f
        cmp     esp, STACK_BASE
        jb      .Ltrap_foreign
1:      mov     edx, [esp + 12]
        mov     eax, [eax]
        cmp     eax, TRAP_INTEGER_DIVIDE_BY_ZERO
        je      2f
        cmp     eax, TRAP_FLOAT_DIVIDE_BY_ZERO
        jne     .Ltrap_foreign
        mov     dword ptr [edx + CTX_FPU_STATUS], CTX_EMPTY_FPU_STATUS
        mov     dword ptr [edx + CTX_FPU_TAG], CTX_EMPTY_FPU_TAG
        // Where the context carries the extended area, the x87 state is restored from there.
        test    dword ptr [edx + CTX_FLAGS], CTX_EXTENDED_REGISTERS_BIT
        jz      2f
        mov     word ptr [edx + CTX_EXTENDED_FPU_STATUS], 0
        mov     byte ptr [edx + CTX_EXTENDED_FPU_TAG], 0   // every register empty
2:      push    ebx
        push    esi
        push    edi
        push    ebp
        mov     esi, edx
        mov     ebx, [esi + CTX_EBX]
        TAKE_COUNT_FORM_BLOCK
        mov     dword ptr [eax + EXO_DESCRIPTOR], offset _RTSDivideByZeroException
        mov     dword ptr [eax + EXO_COUNT], 0
        mov     ecx, [esi + CTX_EIP]
        TRACE_NEW eax, ecx
        mov     [esi + CTX_EDI], eax
        mov     ebx, [esi + CTX_EBX]
        HANDLER_ENTER
        call    _RTSSearchEHTable
        mov     eax, [eax + EH_ENTRY_HANDLER]
        mov     [esi + CTX_EIP], eax
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        xor     eax, eax
        ret
.Ltrap_search:
        mov     eax, 1
        ret
.Ltrap_foreign:
        push    dword ptr [esp + 12]                   // the context
        push    dword ptr [esp + 8]                    // the exception record
        call    _RTSForeignExceptionStop

// Vectored handler of the process, which runs before any frame chain: a processor fault of a
// worker reaches the trap handler whatever the grain did to its stack.  A fault on the native
// stack whose frame chain still leads to the trap handler is left to that chain, so that the
// frames of system code below it keep their own faults.
// LONG __stdcall RTSWorkerFaultHandler(EXCEPTION_POINTERS *): 0 searches on, -1 continues.
        .p2align 4
        .globl  _RTSWorkerFaultHandler@4
_RTSWorkerFaultHandler@4:
        mov     eax, [esp + 4]
        mov     ecx, [eax]
        mov     ecx, [ecx]                              // the exception code
        mov     edx, offset .Lprocessor_faults
1:      cmp     ecx, [edx]
        je      2f
        add     edx, 4
        cmp     edx, offset .Lprocessor_faults_end
        jb      1b
        cmp     ecx, PROCESSOR_FAULT_RANGE_FIRST
        jb      .Lveh_search
        cmp     ecx, PROCESSOR_FAULT_RANGE_LAST
        ja      .Lveh_search
2:      mov     edx, THREAD_ID
        cmp     edx, MAX_WORKERS
        jae     .Lveh_search
        mov     ecx, TEB_LINEAR
        cmp     [_gWorkerTeb + 4 * edx], ecx
        jne     .Lveh_search
        cmp     esp, STACK_LIMIT
        jb      .Lveh_trap
        cmp     esp, STACK_BASE
        jae     .Lveh_trap
        // On the native stack: the chain must climb the stack, frame by frame, to the trap frame.
        mov     ecx, SEH_HEAD
        mov     edx, STACK_LIMIT
        dec     edx
3:      cmp     ecx, edx
        jbe     .Lveh_trap
        test    ecx, 3
        jnz     .Lveh_trap
        lea     edx, [ecx + 8]
        cmp     edx, STACK_BASE
        ja      .Lveh_trap
        cmp     dword ptr [ecx + 4], offset _RTSTrapHandler
        je      .Lveh_search
        mov     edx, ecx
        mov     ecx, [ecx]
        jmp     3b
.Lveh_trap:
        push    dword ptr [eax + 4]                     // the context
        push    0
        push    dword ptr [eax]                         // the exception record
        call    _RTSTrapHandler
        add     esp, 12
        test    eax, eax
        jnz     .Lveh_search
        mov     eax, -1
        ret     4
.Lveh_search:
        xor     eax, eax
        ret     4

        .section .rdata, "dr"
        .balign 4
// The faults of the processor itself, besides the range of the arithmetic ones.
.Lprocessor_faults:
        .long   0xC0000005, 0xC0000006, 0xC000001D, 0xC00000FD, 0x80000002, 0x80000003, 0x80000004
.Lprocessor_faults_end:
        .text

        .globl  _RTSExceptionsEnd
_RTSExceptionsEnd:

// The whole area is exception-handling code: it works on the worker's own free lists and the
// grain's abort word, so it is never preempted.
        RTS_CS_REGION _RTSExceptionsStart, _RTSExceptionsEnd, REGION_FLAGS_HANDLERS_AREA

// ---- the clone of the raise routines ----------------------------------------------------------

        CLONE_AREA_SECTION
        .p2align 4
        .globl  _CLONE_RTSRaiseRegionStart
_CLONE_RTSRaiseRegionStart:
        RAISE_REGION CLONE_, 1
        .globl  _CLONE_RTSRaiseRegionEnd
_CLONE_RTSRaiseRegionEnd:

// The clone's way out: eax = the handler, edi = the object just built.  The object goes back to
// its list (a typed one through its finaliser), then the pending event reaches the handler.
        .p2align 4
RTSRaiseCloneDeliver:
        push    eax
        call    RTSFreeExceptionObject
        pop     eax
        jmp     _RTSDeliverAtHandler
        .text
        CLONE_REGION_PAIR _RTSRaiseRegionStart, _RTSRaiseRegionEnd, _CLONE_RTSRaiseRegionStart, RAISE_REGION_FLAGS

        .bss
        .p2align 6
        .globl  _RTSCloneTraceScratch
_RTSCloneTraceScratch:
        .space  FER_BYTES
        .text

// ---- built-in kinds -------------------------------------------------------------------------

// A descriptor and its name routine, which assigns the constant text header (C++ side) to the
// string header in edi.
.macro EXCEPTION_KIND name, code
        .text
        .p2align 4
\name\()_NameRoutine:
        push    esi
        mov     esi, offset _\name\()Text
        mov     ecx, -1
        mov     eax, [_gRTSStringAssignCell]
        call    dword ptr [eax]
        pop     esi
        ret
        .data
        .p2align 6
        .globl  _\name
_\name:
        .long   \name\()_NameRoutine, \code
.endm
        EXCEPTION_KIND RTSInternalAbortException, 0
        EXCEPTION_KIND RTSExternalAbortException, 0
        EXCEPTION_KIND RTSOutOfMemoryException, 0
        EXCEPTION_KIND RTSDivideByZeroException, 10
        EXCEPTION_KIND RTSExponentiationZeroToZeroException, 11
        EXCEPTION_KIND RTSExponentiationNegativeBaseException, 11
        EXCEPTION_KIND RTSValueNotFoundException, 2
        EXCEPTION_KIND RTSVerifyException, 1
        EXCEPTION_KIND RTSSemaphoreResetException, 2
        EXCEPTION_KIND RTSEndOfEnumerationException, 2

// The two abort objects: never freed.
        .data
        .p2align 6
        .globl  _RTSInternalAbortObject
_RTSInternalAbortObject:
        .long   _RTSInternalAbortException, 0
        .p2align 6
        .globl  _RTSExternalAbortObject
_RTSExternalAbortObject:
        .long   _RTSExternalAbortException, 0

        .bss
        .p2align 6
        .globl  _FirstExceptionRecord
_FirstExceptionRecord:
        .space  FER_BYTES
        .text
