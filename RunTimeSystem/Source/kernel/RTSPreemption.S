// Preemption of a grain by the clock tick, the resume routines of preempted grains, the free-list
// trim of a suspended worker and the switch of canary-compiled programs.
// RTSPreemptGranule and its helpers run on the clock-tick thread with the C calling convention;
// they work on gTimeSliceContext and on the target worker's thread environment block.
#include "RTSPrelude.inc"
#include "RTSClockTick.h"
#include "RTSScheduler.inc"

#define CTX(off) dword ptr [_gTimeSliceContext + (off)]

        .text
        .p2align 4
        .globl  _RTSPreemptionStart
_RTSPreemptionStart:

// uint32_t RTSIsDivideInstruction(void): 1 when the instruction at gTimeSlicePC is a DIV or
// IDIV of a register (0xF7 with a ModRM byte from 0xF0 to 0xFF), else 0.
        .globl  _RTSIsDivideInstruction
_RTSIsDivideInstruction:
        mov     edx, [_gTimeSlicePC]
        xor     eax, eax
        cmp     byte ptr [edx], 0xF7
        jne     1f
        cmp     byte ptr [edx + 1], 0xF0
        setae   al
1:      ret

// uint32_t GarbageCollectThreadStorageQueues(void): trims the free lists of the suspended target
// worker; non-zero when the trim completed, 0 when a shared list stayed busy.
        .globl  _GarbageCollectThreadStorageQueues
_GarbageCollectThreadStorageQueues:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     edx, [_gTimeSliceTarget]
        call    _RTSTrimThreadARQueues
        push    eax
        call    _RTSC_MemoryHook
        pop     eax
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

// uint32_t RTSPreemptGranule(void): 0 = nothing done; 1 or 2 = the grain found running on the
// target was saved in a frame of that kind and queued, and gTimeSliceContext now dispatches the
// next grain.  Registers in the body: edi = target worker, esi = its WorkerRecord, ebp = its
// thread environment block, ebx = the grain; [esp] = the frame block, [esp + 4] = the kind.
        .p2align 4
        .globl  _RTSPreemptGranule
_RTSPreemptGranule:
        push    ebx
        push    esi
        push    edi
        push    ebp
        sub     esp, 8
        inc     dword ptr [_gPreemptCalls]
        mov     edi, [_gTimeSliceTarget]
        mov     esi, edi
        shl     esi, WORKER_RECORD_SHIFT
        add     esi, offset _gWorkerRecords
        // With an interval, only a worker with other work is time-sliced.
        cmp     dword ptr [_gTimeSliceInterval], 0
        je      1f
        TEST_QUEUE_EMPTY esi, eax
        jz      .Lpre_none
1:      inc     dword ptr [_gPreemptAttempts]
        // Not on the worker's native stack.
        mov     ebp, [_gWorkerTeb + 4 * edi]
        mov     eax, CTX(CTX_ESP)
        cmp     eax, [ebp + TEB_STACK_BASE]
        jae     2f
        cmp     eax, [ebp + TEB_STACK_LIMIT]
        jae     .Lpre_none
        // The grain in EBX must be the worker's current grain and running there.
2:      mov     ebx, CTX(CTX_EBX)
        cmp     ebx, [ebp + TLS_SLOT_OFFSET(TLS_INDEX_GCB)]
        jne     .Lpre_none
        cmp     [ebx + GR_STATE], edi
        jne     .Lpre_none
        mov     [_gPreemptedGrain], ebx
        // In an ordinary function or in the system: ask for a yield after the foreign call.
        mov     eax, CTX(CTX_EIP)
        cmp     eax, [_gLoadedCodeStart]
        jb      3f
        cmp     eax, [_gLoadedCodeEnd]
        jb      4f
3:      cmp     eax, offset _RTSAsmCodeStart
        jb      .Lpre_request
        cmp     eax, offset _RTSAsmCodeEnd
        jb      4f
.Lpre_request:
        mov     dword ptr [_gTimeSliceRequest + 4 * edi], 1
        jmp     .Lpre_none
4:      inc     dword ptr [_gPreemptSafe]
        // Frame-pointer test: a = lowest set bit of EBP >= 64, 0 < ESP - EBP <= a, <= 1 MB.
        mov     ecx, CTX(CTX_EBP)
        mov     eax, ecx
        neg     eax
        and     eax, ecx
        cmp     eax, PREEMPT_MIN_FRAME_ALIGNMENT
        jb      .Lpre_none
        mov     edx, CTX(CTX_ESP)
        sub     edx, ecx
        jbe     .Lpre_none
        cmp     edx, eax
        ja      .Lpre_none
        cmp     edx, PREEMPT_MAX_STACK_DEPTH
        ja      .Lpre_none
        // Canary-compiled frames hold a canary between EBP and ESP; a frame without one is
        // only taken at a 64-byte aligned ESP.
        cmp     dword ptr [_gCanaryChecking], 0
        je      6f
        mov     edx, CTX(CTX_ESP)
5:      cmp     ecx, edx
        jae     .Lpre_no_canary
        cmp     dword ptr [ecx], CANARY_VALUE
        je      6f
        add     ecx, 4
        jmp     5b
.Lpre_no_canary:
        test    edx, 63
        jnz     .Lpre_none
        // A frame block from the target's own list of 256-byte blocks.
6:      mov     eax, [ebp + AR_SLOT_OFFSET(PREEMPTION_FRAME_CLASS)]
        test    eax, eax
        jz      .Lpre_none
        mov     edx, [eax]
        mov     [ebp + AR_SLOT_OFFSET(PREEMPTION_FRAME_CLASS)], edx
        mov     [esp], eax
        mov     dword ptr [esp + 4], PREEMPT_INTEGER
        mov     edx, CTX(CTX_ESP)
        mov     [eax + PF_ESP], edx
        mov     edx, CTX(CTX_EFLAGS)
        mov     [eax + PF_EFLAGS], edx
        mov     edx, CTX(CTX_EIP)
        mov     [eax + PF_EIP], edx
        mov     edx, CTX(CTX_EBP)
        mov     [eax + PF_EBP], edx
        mov     edx, CTX(CTX_EAX)
        mov     [eax + PF_EAX], edx
        mov     edx, CTX(CTX_ECX)
        mov     [eax + PF_ECX], edx
        mov     edx, CTX(CTX_EDX)
        mov     [eax + PF_EDX], edx
        mov     edx, CTX(CTX_EBX)
        mov     [eax + PF_EBX], edx
        mov     edx, CTX(CTX_ESI)
        mov     [eax + PF_ESI], edx
        mov     edx, CTX(CTX_EDI)
        mov     [eax + PF_EDI], edx
        // The x87 state: live registers go into the frame (kind 2) or stop the preemption.
        mov     dword ptr CTX(CTX_FLAGS), CONTEXT_FLAGS_CONTROL_INTEGER_FPU
        push    offset _gTimeSliceContext
        push    dword ptr [_gTimeSliceTargetHandle]
        call    _GetThreadContext@8
        test    eax, eax
        jz      .Lpre_give_back
        movzx   eax, word ptr CTX(CTX_FPU_TAG)
        cmp     eax, FPU_TAG_ALL_EMPTY
        je      7f
        cmp     dword ptr [_gTimeSliceSaveFPU], 0
        je      .Lpre_give_back
        mov     eax, [esp]
        mov     ecx, PF_FPU_BYTES / 4
        xor     edx, edx
8:      mov     ebx, [_gTimeSliceContext + CTX_FLOAT_SAVE + edx]
        mov     [eax + PF_FPU + edx], ebx
        add     edx, 4
        dec     ecx
        jnz     8b
        mov     ebx, [_gPreemptedGrain]
        mov     dword ptr [esp + 4], PREEMPT_FPU
        // The target's queue lock: one exchange and up to ten more.
7:      mov     ecx, 11
9:      xor     eax, eax
        xchg    eax, [esi + WR_QUEUE_LOCK]
        test    eax, eax
        jnz     10f
        cmp     ecx, 11
        jne     11f
        inc     dword ptr [_gLocalQueueStatistics + SPINSTAT_RETRIES]
11:     inc     dword ptr [_gLocalQueueStatistics + SPINSTAT_DELAYS]
        add     dword ptr [_gLocalQueueStatistics + SPINSTAT_ITERATIONS], 1
        adc     dword ptr [_gLocalQueueStatistics + SPINSTAT_ITERATIONS + 4], 0
        pause
        dec     ecx
        jnz     9b
        jmp     .Lpre_give_back
        // Nothing else queued: a register divide stays where it is, and with an interval the
        // grain keeps running.
        // The deque's grains move to the list, so that the grain can go behind all of them:
        // under the steal lock, one exchange and up to ten more.
10:     mov     eax, [esi + WR_DEQUE_TOP]
        cmp     eax, [esi + WR_DEQUE_BOTTOM]
        je      19f
        mov     ecx, 11
18:     xor     eax, eax
        xchg    eax, [esi + WR_STEAL_LOCK]
        test    eax, eax
        jnz     20f
        pause
        dec     ecx
        jnz     18b
        jmp     .Lpre_unlock_give_back
20:     SPILL_DEQUE esi
        RELEASE_LOCK [esi + WR_STEAL_LOCK]
19:     cmp     dword ptr [esi + WR_HEAD], 0
        jne     12f
        call    _RTSIsDivideInstruction
        test    eax, eax
        jnz     .Lpre_unlock_give_back
        cmp     dword ptr [_gTimeSliceInterval], 0
        jne     .Lpre_unlock_give_back
        // The grain resumes through its frame.
12:     mov     eax, [esp]
        mov     edx, offset _RTSResumePreemptedGrain
        lea     ecx, [eax + PF_EDI]
        cmp     dword ptr [esp + 4], PREEMPT_FPU
        jne     13f
        mov     edx, offset _RTSResumePreemptedGrainFPU
        lea     ecx, [eax + PF_FPU]
13:     mov     [ebx + GR_SAVED_ESP], ecx
        mov     [ebx + GR_RESUME], edx
        mov     [ebx + GR_SAVED_EBP], eax
        mov     edx, CTX(CTX_ESP)
        mov     [eax + PF_ESP_FIRST], edx
        cmp     dword ptr [_gTimeSliceNoSwitch], 0
        jne     .Lpre_unlock_give_back
        inc     dword ptr [_gPreemptions]
        lock inc dword ptr [_gPendingPreemptions]
        cmp     dword ptr [_gTimeSlicePrintPC], 0
        je      14f
        push    CTX(CTX_EIP)
        call    _RTSC_ClockTick_PrintPreemptedPC
        add     esp, 4
        // The next grain n (in ecx): the grain itself when nothing else is queued; the one queued
        // grain, which the grain replaces; else the head, with the grain at the tail.
14:     mov     ecx, [esi + WR_HEAD]
        test    ecx, ecx
        jnz     15f
        mov     ecx, ebx
        jmp     17f
15:     mov     eax, [ecx + GR_STATE]
        cmp     eax, offset _EndOfReadyQueueMarker
        jne     16f
        mov     dword ptr [ebx + GR_STATE], offset _EndOfReadyQueueMarker
        mov     [esi + WR_HEAD], ebx
        mov     [esi + WR_TAIL], ebx
        jmp     17f
16:     APPEND_TAIL_LOCKED esi, ebx, edx
        mov     [esi + WR_HEAD], eax
17:     mov     [ebp + TLS_SLOT_OFFSET(TLS_INDEX_GCB)], ecx
        mov     eax, edi
        xchg    eax, [ecx + GR_STATE]
        RELEASE_LOCK [esi + WR_QUEUE_LOCK]
        // The context now dispatches n.
        mov     CTX(CTX_EBX), ecx
        mov     eax, [ecx + GR_RESUME]
        mov     CTX(CTX_EIP), eax
        mov     eax, [ecx + GR_SAVED_ESP]
        mov     CTX(CTX_ESP), eax
        mov     eax, [ecx + GR_SAVED_EBP]
        mov     CTX(CTX_EBP), eax
        and     dword ptr CTX(CTX_EFLAGS), ~EFLAGS_DIRECTION
        mov     dword ptr CTX(CTX_FPU_CONTROL), PREEMPT_FPU_CONTROL
        mov     dword ptr CTX(CTX_FPU_STATUS), 0
        mov     dword ptr CTX(CTX_FPU_TAG), FPU_TAG_ALL_EMPTY
        mov     dword ptr CTX(CTX_FLAGS), CONTEXT_FLAGS_CONTROL_INTEGER_FPU
        mov     eax, [esp + 4]
        jmp     .Lpre_return
.Lpre_unlock_give_back:
        RELEASE_LOCK [esi + WR_QUEUE_LOCK]
.Lpre_give_back:
        mov     eax, [esp]
        mov     edx, [ebp + AR_SLOT_OFFSET(PREEMPTION_FRAME_CLASS)]
        mov     [eax], edx
        mov     [ebp + AR_SLOT_OFFSET(PREEMPTION_FRAME_CLASS)], eax
.Lpre_none:
        xor     eax, eax
.Lpre_return:
        add     esp, 8
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

// Resume addresses of preempted grains: ebx = the grain, ebp = its frame block, esp = the
// frame's first used word.  Every register, the flags and (kind 2) the x87 state come back as
// they were; the frame block goes to this worker's own list of 256-byte blocks.
        .p2align 4
        .globl  _RTSResumePreemptedGrainFPU
_RTSResumePreemptedGrainFPU:
        frstor  [esp]
        add     esp, PF_FPU_BYTES
        jmp     .Lresume_registers

        .p2align 4
        .globl  _RTSResumePreemptedGrain
_RTSResumePreemptedGrain:
        fninit
        fldcw   word ptr [_RTSFPUStandardMode]
.Lresume_registers:
        pop     edi
        pop     esi
        mov     ebx, TLS(TLS_INDEX_THREADID_SCALED)
        add     ebx, offset _gWorkerScratchAreas
        pop     dword ptr [ebx + WS_EBX]
        pop     edx
        pop     ecx
        pop     dword ptr [ebx + WS_EAX]
        pop     dword ptr [ebx + WS_EBP]
        pop     dword ptr [ebx + WS_EIP]
        pop     dword ptr [ebx + WS_EFLAGS]
        mov     esp, [esp]
        push    dword ptr [ebx + WS_EIP]
        push    dword ptr [ebx + WS_EFLAGS]
        mov     eax, FREE_LIST(PREEMPTION_FRAME_CLASS)
        mov     [ebp], eax
        mov     FREE_LIST(PREEMPTION_FRAME_CLASS), ebp
        mov     eax, [ebx + WS_EAX]
        mov     ebp, [ebx + WS_EBP]
        mov     ebx, [ebx + WS_EBX]
        lock dec dword ptr [_gPendingPreemptions]
        popf
        ret
        .globl  _RTSResumePreemptedGrainEnd
_RTSResumePreemptedGrainEnd:

// RTSEnableCanaryChecking: compiled code with canaries calls it once.  Keeps ebx, ebp and esp.
        .p2align 4
        .globl  _RTSEnableCanaryChecking
_RTSEnableCanaryChecking:
        mov     dword ptr [_gCanaryChecking], 1
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        call    _RTSC_PrintCompiledWithCanaries
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        ret

        .p2align 4
        .globl  _RTSPreemptionEnd
_RTSPreemptionEnd:

// Never interrupted; an interruption leaves a resuming grain where it is.
        RTS_CS_REGION _RTSPreemptionStart, _RTSPreemptionEnd, 0x80000308
        RTS_CS_REGION _RTSResumePreemptedGrainFPU, _RTSResumePreemptedGrainEnd, 0x20208, _RTSResumePreemptedGrainFPU
