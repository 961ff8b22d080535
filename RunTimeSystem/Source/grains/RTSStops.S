// Fatal stops: the stop core that freezes the scheduler, the stop entries that compiled code
// and the other register-level routines reach, and the callable backtrace.  The entries only
// sort out the stack and the registers; the reports are printed by the ordinary functions of
// RTSStops.cpp on the worker's native stack.
#include "RTSPrelude.inc"

        .data
        .balign 4
        .globl  _gFatalStopOwner, _gFatalStopLock, _gTerminationFaultLock
_gFatalStopOwner:       .long -1        // worker number of the first stopping thread
_gFatalStopLock:        .long 1         // 0 = held; never released
_gTerminationFaultLock: .long -1        // 0 = held, -1 = free

        .text

// ---- Stop core ---------------------------------------------------------------------------
// Preserves every register.  The KeepGrain entry leaves the current grain's abort word alone.
        .globl  _RTSStopAllWorkers, _RTSStopAllWorkersKeepGrain
        .p2align 4
_RTSStopAllWorkers:
        add     dword ptr [_gFatalStopCount], 1
        push    eax
        mov     eax, ebx
        cmp     esp, STACK_LIMIT
        jb      1f
        cmp     esp, STACK_BASE
        jae     1f
        mov     eax, GCB
1:      // A thread without a grain (start-up, clock tick) has nothing to protect.
        test    eax, eax
        jz      2f
        mov     ABORT_WORD(eax), ABORT_WORD_AT_STOP
2:      pop     eax
        jmp     .Lstop_common

        .p2align 4
_RTSStopAllWorkersKeepGrain:
        add     dword ptr [_gFatalStopCount], 1
.Lstop_common:
        push    eax
        push    ecx
        push    edx
        push    ebx
        mov     dword ptr [_gClockTickStop], 1
        mov     dword ptr [_gWorkersStarting], -1
        mov     ecx, THREAD_ID
        mov     eax, -1
        lock cmpxchg [_gFatalStopOwner], ecx
3:      xor     eax, eax
        xchg    eax, [_gFatalStopLock]
        test    eax, eax
        jnz     4f
        pause
        jmp     3b
4:      cmp     dword ptr [_gFatalStopCount], 1
        jne     .Lstop_console
        // Freeze: every ready-queue lock, highest worker first, at most 101 tries each.
        mov     ecx, [_gWorkerCount]
        cmp     ecx, MAX_WORKERS
        jbe     5f
        mov     ecx, MAX_WORKERS
5:      dec     ecx
        js      .Lstop_console
        mov     edx, ecx
        shl     edx, WORKER_RECORD_SHIFT
        lea     edx, [_gWorkerRecords + edx + WR_QUEUE_LOCK]
        mov     ebx, 101
6:      xor     eax, eax
        xchg    eax, [edx]
        test    eax, eax
        jnz     5b
        add     dword ptr [_gLocalQueueStatistics + SPINSTAT_RETRIES], 1
        add     dword ptr [_gLocalQueueStatistics + SPINSTAT_ITERATIONS], 1
        adc     dword ptr [_gLocalQueueStatistics + SPINSTAT_ITERATIONS + 4], 0
        dec     ebx
        jz      5b
        pause
        jmp     6b
.Lstop_console:
        call    _RTSThunkConsoleLockDisaster
        pop     ebx
        pop     edx
        pop     ecx
        pop     eax
        ret

// ---- Switching to the worker's native stack -----------------------------------------------
// Leaves the grain stack pointer in edx (the scan start of the report).
.macro TO_NATIVE_STACK
        mov     edx, esp
        mov     TOS, esp
        cmp     esp, STACK_LIMIT
        jb      91f
        cmp     esp, STACK_BASE
        jb      92f
91:     mov     esp, NATIVE_SP
92:
.endm

// ---- Application errors ---------------------------------------------------------------------
// eax = PC, esi = message, ecx = exit status, edx = kind (1 = application error), stack = the
// word above the PC; ebx and ebp as in grain code.
        .p2align 4
.Lreport:
        mov     [_gExitStatus], ecx
        mov     ecx, edx
        TO_NATIVE_STACK
        push    ebx
        push    ebp
        push    edx
        push    ecx
        push    esi
        push    eax
        call    _RTSC_StopApplicationReport
        int3

        .globl  _RTSApplicationError
        .p2align 4
_RTSApplicationError:
        mov     ecx, 15
        mov     edx, 1
        jmp     .Lreport

// A run-time check stop: stop core, pop the PC, application error with status 15.
.macro CHECK_STOP name, message
        .globl  _\name
        .p2align 4
_\name:
        call    _RTSStopAllWorkers
        pop     eax
        mov     esi, offset \message
        jmp     _RTSApplicationError
.endm

        CHECK_STOP RTSNoGotoFromState, _RTSMsgNoGoto
        CHECK_STOP RTSCaseExpressionError, _RTSMsgCaseExpression
        CHECK_STOP RTSArrayBoundsError, _RTSMsgArrayBounds
        CHECK_STOP RTSUninitializedValueFetch, _RTSMsgUninitializedValue
        CHECK_STOP RTSDestroyedValueFetch, _RTSMsgDestroyedValueFetched
        CHECK_STOP RTSBadUnionTag, _RTSMsgBadUnionTag
        CHECK_STOP RTSNaturalOverflow, _RTSMsgNaturalOverflow
        CHECK_STOP RTSIntegerOverflow, _RTSMsgIntegerOverflow
        CHECK_STOP RTSFloatOverflow, _RTSMsgFloatOverflow

// The copy and compare checks leave their return address on the stack and take as PC the
// first loaded-code word among the 100 words from the top, stopping at the grain record.
.macro SCAN_STOP name, message
        .globl  _\name
        .p2align 4
_\name:
        call    _RTSStopAllWorkers
        mov     esi, offset \message
        jmp     .Lscan_pc
.endm
        SCAN_STOP RTSBadCopyAttempt, _RTSMsgBadCopy
        SCAN_STOP RTSBadCompareAttempt, _RTSMsgBadCompare

.Lscan_pc:
        mov     ecx, 100
        mov     edx, esp
1:      cmp     edx, ebx
        je      3f
        mov     eax, [edx]
        cmp     eax, [_gLoadedCodeStart]
        jb      2f
        cmp     eax, [_gLoadedCodeEnd]
        jbe     4f
2:      add     edx, 4
        dec     ecx
        jnz     1b
3:      mov     eax, 0xBADF00D
4:      jmp     _RTSApplicationError

// Reference values: 0 void, 9 uninitialised, anything else bad.
        .globl  _RTSIllegalReferenceLowError, _RTSVoidReferenceError
        .p2align 4
_RTSIllegalReferenceLowError:
_RTSVoidReferenceError:
        mov     esi, offset _RTSMsgVoidReference
        test    eax, eax
        jz      _RTSReferenceErrorStop
        mov     esi, offset _RTSMsgUninitializedReference
        cmp     eax, 9
        je      _RTSReferenceErrorStop
        mov     esi, offset _RTSMsgBadReference
        jmp     _RTSReferenceErrorStop

// esi = message; the return address into compiled code on top of the stack.
        .globl  _RTSReferenceErrorStop
        .p2align 4
_RTSReferenceErrorStop:
        call    _RTSStopAllWorkers
        pop     eax
        jmp     _RTSApplicationError

.macro REFERENCE_STOP name, message
        .globl  _\name
        .p2align 4
_\name:
        mov     esi, offset \message
        jmp     _RTSReferenceErrorStop
.endm
        REFERENCE_STOP RTSNondynamicReferenceStop, _RTSMsgNondynamicReference
        REFERENCE_STOP RTSVoidReferenceStop, _RTSMsgVoidReference
        REFERENCE_STOP RTSUninitializedReferenceStop, _RTSMsgUninitializedReference
        REFERENCE_STOP RTSBadReferenceStop, _RTSMsgBadReference
        REFERENCE_STOP RTSDestroyedValueStop, _RTSMsgDestroyedValue

        .globl  _RTSHighReferenceStop
        .p2align 4
_RTSHighReferenceStop:
        mov     esi, offset _RTSMsgDestroyedValue
        cmp     eax, 0xFFFEFEFE
        je      _RTSReferenceErrorStop
        mov     esi, offset _RTSMsgBadReference
        jmp     _RTSReferenceErrorStop

// Misuse stops: the routine's saved words lie above the return address of the call into it.
// words = their number, ebx_at = position of a saved ebx among them (-1: none).
.macro MISUSE_STOP name, message, words, ebx_at
        .globl  _\name
        .p2align 4
_\name:
        call    _RTSStopAllWorkers
        .if \ebx_at >= 0
        mov     ebx, [esp + 4 * \ebx_at]
        .endif
        add     esp, 4 * \words
        pop     eax
        mov     esi, offset \message
        jmp     _RTSApplicationError
.endm
        MISUSE_STOP RTSDoomUnbornGrainStop, _RTSMsgDoomUnborn, 2, 0
        MISUSE_STOP RTSRecruitUnbornGrainStop, _RTSMsgRecruitUnborn, 3, 0
        MISUSE_STOP RTSDestroyLiveTeamStop, _RTSMsgDestroyLiveTeam, 1, -1
        MISUSE_STOP RTSAcknowledgeSystemExceptionStop, _RTSMsgAcknowledgeSystem, 0, -1

// The end of an application-error report, for stops that print their own header and message:
// eax = PC, edx = scan start on the grain stack, ebx and ebp as in grain code; native stack.
        .globl  _RTSTerminateApplicationError
        .p2align 4
_RTSTerminateApplicationError:
        push    ebx
        push    ebp
        push    edx
        push    eax
        call    _RTSC_StopTerminateReport
        int3

// The string index stop: ecx = the position or count, edx = the string's length; the return
// address into compiled code on top of the stack.
        .globl  _RTSStringIndexError
        .p2align 4
_RTSStringIndexError:
        call    _RTSStopAllWorkers
        mov     dword ptr [_gExitStatus], 14
        pop     eax
        mov     esi, edx
        TO_NATIVE_STACK
        push    ebx
        push    ebp
        push    edx
        push    esi
        push    ecx
        push    eax
        call    _RTSC_StopStringIndexReport
        int3

// ---- Stops with their own status ----------------------------------------------------------
        .globl  _RTSNotImplementedStop
        .p2align 4
_RTSNotImplementedStop:
        call    _RTSStopAllWorkers
        pop     eax
        mov     esi, offset _RTSMsgNotImplemented
        mov     ecx, 16
        mov     edx, 1
        jmp     .Lreport

// The return address is the inline message {u16 count, count units}.
        .globl  _RTSTrustError
        .p2align 4
_RTSTrustError:
        call    _RTSStopAllWorkers
        mov     dword ptr [_gExitStatus], 13
        pop     eax
        TO_NATIVE_STACK
        push    ebx
        push    ebp
        push    edx
        push    eax
        call    _RTSC_StopTrustReport
        int3

// eax = k; the stack holds the allocator's word, the return address and the caller's record.
        .globl  _RTSARAllocationFailure
        .p2align 4
_RTSARAllocationFailure:
        call    _RTSStopAllWorkers
        mov     dword ptr [_gExitStatus], 6
        pop     ecx
        pop     ecx
        pop     ebp
        mov     esi, 1
        jmp     .Lallocation_report

// eax = k; the return address of the failing allocation call on top.
        .globl  _RTSStorageAllocationFailure
        .p2align 4
_RTSStorageAllocationFailure:
        call    _RTSStopAllWorkers
        mov     dword ptr [_gExitStatus], 6
        pop     ecx
        xor     esi, esi
.Lallocation_report:
        TO_NATIVE_STACK
        push    ebx
        push    ebp
        push    edx
        push    esi
        push    eax
        push    ecx
        call    _RTSC_StopAllocationReport
        int3

// Canary stops: pop the PC, then the stop core; internal failure without " Application Error: ".
.macro CANARY_STOP name, message
        .globl  _\name
        .p2align 4
_\name:
        pop     eax
        call    _RTSStopAllWorkers
        mov     esi, offset \message
        mov     ecx, 17
        xor     edx, edx
        jmp     .Lreport
.endm
        CANARY_STOP RTSDeadMIRVALDOStackUnbalanced, _RTSMsgStackUnbalanced
        CANARY_STOP RTSDeadMIRVALDOTOSCanary, _RTSMsgTOSCanary
        CANARY_STOP RTSDeadMIRVALDOBOSCanary, _RTSMsgBOSCanary
        CANARY_STOP RTSNonHypergraphNodeError, _RTSMsgNonHypergraphNode

// The propagation variants: no pop; ebp = the record being released, whose link cell holds
// the return address that is reported as the position.
.macro PROPAGATION_CANARY_STOP name, message
        .globl  _\name
        .p2align 4
_\name:
        call    _RTSStopAllWorkers
        mov     eax, [ebp]
        mov     eax, [eax + 4]
        mov     esi, offset \message
        mov     ecx, 17
        xor     edx, edx
        jmp     .Lreport
.endm
        PROPAGATION_CANARY_STOP RTSUnbalancedStackPropagationStop, _RTSMsgStackUnbalancedPropagation
        PROPAGATION_CANARY_STOP RTSTOSCanaryPropagationStop, _RTSMsgTOSCanaryPropagation
        PROPAGATION_CANARY_STOP RTSBOSCanaryPropagationStop, _RTSMsgBOSCanaryPropagation

// Handler of a program counter without an exception-table entry of its own.
        .globl  _ExceptionTableFailure
        .p2align 4
_ExceptionTableFailure:
        call    _RTSStopAllWorkers
        mov     dword ptr [_gExitStatus], 17
        TO_NATIVE_STACK
        push    ebp
        push    edx
        push    ebx
        call    _RTSC_StopExceptionTableReport
        int3

// Resume address of the end-of-queue marker: the scheduler dispatched the marker.
        .globl  _RTSEndOfReadyQueueMarkerFailure
        .p2align 4
_RTSEndOfReadyQueueMarkerFailure:
        call    _RTSStopAllWorkersKeepGrain
        TO_NATIVE_STACK
        mov     dword ptr [_gExitStatus], 17
        call    _RTSC_StopEndOfQueueReport
        int3

// ---- Unhandled exception ------------------------------------------------------------------
// edi = the ExceptionObject, on the grain stack.
        .globl  _TopLevelExceptionHandler
        .p2align 4
_TopLevelExceptionHandler:
        mov     byte ptr [_gDisasterDeclared], 1
        xor     ecx, ecx
        jmp     .Ltop_level

// Exception handler of the RTSstart..RTSend range.
        .globl  _RTSStartEndHandler
        .p2align 4
_RTSStartEndHandler:
        call    _RTSStopAllWorkers
        mov     ecx, 1                  // the report prints this stop's own line first
.Ltop_level:
        mov     dword ptr [_gExitStatus], 5
        mov     esi, edi
        // Arguments of the name routine: the typed form hands its argument block, the count
        // form the first two argument words.
        lea     eax, [esi + EXO_ARG1]
        cmp     dword ptr [esi + EXO_COUNT], EXO_COUNT_FORM_MAX + 1
        jae     1f
        mov     eax, [esi + EXO_ARG1]
        mov     edx, [esi + EXO_ARG2]
1:      push    ecx
        push    esi
        sub     esp, 12
        mov     dword ptr [esp], 0
        lea     edi, [esp + 12]
        mov     [esp + 4], edi
        mov     dword ptr [esp + 8], 0
        mov     edi, esp
        mov     ecx, [esi]
        call    [ecx]
        mov     eax, esp                // the name's string header
        mov     ecx, [esp + 16]         // 1: the stop core already ran
        TO_NATIVE_STACK
        push    ecx
        push    eax
        call    _RTSC_StopUnhandledExceptionReport
        int3

// ---- Foreign exceptions -------------------------------------------------------------------
// RTSForeignExceptionStop(EXCEPTION_RECORD *record, CONTEXT *context), reached from the trap
// handler on whatever stack it runs.
        .globl  _RTSForeignExceptionStop
        .p2align 4
_RTSForeignExceptionStop:
        mov     eax, [esp + 4]
        mov     edx, [esp + 8]
        xor     ecx, ecx
        cmp     esp, STACK_LIMIT
        jb      1f
        cmp     esp, STACK_BASE
        jb      2f
1:      mov     ecx, 1                  // on a grain stack
        mov     esp, NATIVE_SP
2:      // The dispatch of this exception left frames in the chain, on the grain stack too; a
        // fault inside the report must find the trap frame alone, which lies at the native
        // stack pointer of the worker's start.
        cmp     dword ptr [_gDebugMode], 0
        jne     5f
        mov     esi, NATIVE_SP
        mov     SEH_HEAD, esi
5:      cmp     dword ptr [_gFatalStopCount], 0
        jne     3f
        call    _RTSStopAllWorkersKeepGrain
        mov     dword ptr [_gExitStatus], 18
        push    ecx
        push    edx
        push    eax
        call    _RTSC_StopForeignReport
        int3
3:      push    edx
        call    _RTSC_StopTerminationFault
        int3

// ---- Callable backtrace -------------------------------------------------------------------
// Keeps ebx, ebp and esp.
        .globl  _RTSPrintBackTrace
        .p2align 4
_RTSPrintBackTrace:
        mov     eax, THREAD_ID
        lock add dword ptr [_gDoNotInterruptCount + 4 * eax], 1
        push    ebp
        mov     TOS, esp
        mov     esp, NATIVE_SP
        mov     edx, TOS
        push    ebx
        push    ebp
        push    edx
        call    _RTSC_StopCallableBacktrace
        mov     esp, TOS
        pop     ebp
        mov     ebx, GCB
        mov     eax, THREAD_ID
        lock sub dword ptr [_gDoNotInterruptCount + 4 * eax], 1
        ret

// ---- Helpers ------------------------------------------------------------------------------
// RTSPrintLocation: eax = PC; prints its location; keeps every register.
        .globl  _RTSPrintLocation
        .p2align 4
_RTSPrintLocation:
        pushad
        mov     esi, eax
        call    _RTSPCToLocation
        push    edx
        push    ecx
        call    _RTSC_PrintLinesAndFile
        add     esp, 8
        push    esi
        call    _RTSC_PrintFunctionName
        add     esp, 4
        popad
        ret

// The same for the ordinary functions: RTSC_StopPrintLocation(pc).
        .globl  _RTSC_StopPrintLocation
        .p2align 4
_RTSC_StopPrintLocation:
        mov     eax, [esp + 4]
        jmp     _RTSPrintLocation

// RTSPrintCharacters: ecx = count, esi = UTF-16 units.
        .globl  _RTSPrintCharacters
        .p2align 4
_RTSPrintCharacters:
        push    ecx
        push    esi
        push    eax
        jecxz   2f
1:      movzx   eax, word ptr [esi]
        call    _RTSThunkPutWideChar
        add     esi, 2
        dec     ecx
        jnz     1b
2:      pop     eax
        pop     esi
        pop     ecx
        ret


// Stack scans and the backtrace for other register-level routines: edi = the first word (the
// activation record from ebp and the grain from ebx for the backtrace).  Keep every register.
.macro SCAN_ENTRY name, target
        .globl  _\name
        .p2align 4
_\name:
        pushad
        push    edi
        call    \target
        add     esp, 4
        popad
        ret
.endm
        SCAN_ENTRY RTSPrintStackTopPCs, _RTSC_StopPrintStackTopPCs
        SCAN_ENTRY RTSPrintNativeStackPCs, _RTSC_StopPrintNativeStackPCs
        SCAN_ENTRY RTSPrintCompiledReturnPCs, _RTSC_StopPrintCompiledReturnPCs

        .globl  _RTSBacktraceFromRegisters
        .p2align 4
_RTSBacktraceFromRegisters:
        pushad
        push    ebx
        push    ebp
        call    _RTSC_Backtrace
        add     esp, 8
        popad
        ret

// eax = PC: zero flag set when it lies in loaded code, or in register-level code inside a
// critical region.  Keeps every register.
        .globl  _RTSIsPCInCodeOrRegion
        .p2align 4
_RTSIsPCInCodeOrRegion:
        pushad
        push    eax
        call    _RTSC_StopIsPCInCodeOrRegion
        add     esp, 4
        cmp     eax, 1
        popad
        ret
