// Grains of the scheduler benchmark.
#include "RTSPrelude.inc"
#include "RTSScheduler.inc"

        .data
        .globl  _gBenchRounds, _gBenchGrainA, _gBenchGrainB, _gBenchStart, _gBenchEnd
        .globl  _gBenchStealGrain, _gBenchStealTotal, _gBenchStolenAt, _gBenchStealDone
_gBenchRounds:      .long 0
_gBenchGrainA:      .long 0
_gBenchGrainB:      .long 0
_gBenchStealGrain:  .long 0
_gBenchStealDone:   .long 0
        .p2align 3
_gBenchStart:       .quad 0
_gBenchEnd:         .quad 0
_gBenchStealTotal:  .quad 0
_gBenchStolenAt:    .quad 0

        .text
        .globl  _BenchMainYield, _BenchYieldLoop, _BenchMainSteal, _BenchStolenGrain

// Main grain: queue the two yielding grains, then end.
_BenchMainYield:
        mov     esi, LOCAL_READYQ
        mov     edi, [_gBenchGrainA]
        PUSH_HEAD esi, edi, edx
        mov     edi, [_gBenchGrainB]
        PUSH_HEAD esi, edi, edx
        jmp     _RTSMainGrainTermination

// Yield gBenchRounds times; the grain that starts first times the whole exchange.
_BenchYieldLoop:
        cmp     ebx, [_gBenchGrainB]
        jne     1f
        call    _RTSReadTimeStamp
        mov     [_gBenchStart], eax
        mov     [_gBenchStart + 4], edx
1:      mov     esi, [_gBenchRounds]
2:      push    esi
        call    _RTSYield
        pop     esi
        dec     esi
        jnz     2b
        cmp     ebx, [_gBenchGrainB]
        jne     3f
        call    _RTSReadTimeStamp
        mov     [_gBenchEnd], eax
        mov     [_gBenchEnd + 4], edx
3:      mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        jmp     _RTSGetReadyGranule

// Main grain on one worker, thief on the other: queue one grain, wait until it has been
// stolen and run, add up the time from the push to its start. gBenchRounds times.
_BenchMainSteal:
        mov     esi, LOCAL_READYQ
        mov     edi, [_gBenchStealGrain]
        mov     ebp, [_gBenchRounds]
1:      mov     dword ptr [_gBenchStealDone], 0
        mov     eax, [_BenchStolenGrainResume]
        mov     [edi + GR_RESUME], eax
        mov     eax, [edi + 0x54]
        mov     [edi + GR_SAVED_ESP], eax
        call    _RTSReadTimeStamp
        push    edx
        push    eax
        PUSH_HEAD esi, edi, edx
2:      cmp     dword ptr [_gBenchStealDone], 0
        jne     3f
        pause
        jmp     2b
3:      pop     eax
        pop     edx
        mov     ecx, [_gBenchStolenAt]
        sub     ecx, eax
        mov     eax, [_gBenchStolenAt + 4]
        sbb     eax, edx
        add     [_gBenchStealTotal], ecx
        adc     [_gBenchStealTotal + 4], eax
        dec     ebp
        jnz     1b
        jmp     _RTSMainGrainTermination

_BenchStolenGrain:
        call    _RTSReadTimeStamp
        mov     [_gBenchStolenAt], eax
        mov     [_gBenchStolenAt + 4], edx
        mov     dword ptr [ebx + GR_STATE], GRAIN_DEAD
        mov     dword ptr [_gBenchStealDone], 1
        jmp     _RTSGetReadyGranule

        .section .rdata,"dr"
_BenchStolenGrainResume:
        .long   _BenchStolenGrain
