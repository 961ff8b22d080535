// Two grains on one worker compute checksums with live x87 registers, integer registers and a
// carry that crosses instructions.  The parent prints both checksums and whether the second
// grain started before the first had finished (only a preemption lets it).  Preempted and
// resumed grains must give the checksums of a run without preemption.
// Built with UNTIL_PREEMPTED, the second grain repeats its whole computation from the seed until
// the first has started, so a run that must see a preemption waits for one, however busy the
// machine, instead of hoping it falls within a fixed amount of work; the checksums are those of
// the round that was preempted.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "slice_x87.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define ITERATIONS 4000000
#ifndef UNTIL_PREEMPTED
#define UNTIL_PREEMPTED 0
#endif

        PROC main, 6
        EH_FRAME
        LINE 1
        call pair
.irp g, a, b
        PRINT s_\g
        FFCALL 3, sum_\g + 4
        PRINT s_space
        FFCALL 3, sum_\g
        PRINT s_space
        FFCALL 3, esi_\g
        PRINT s_space
        FFCALL 3, edi_\g
        PRINT newline
.endr
#if UNTIL_PREEMPTED
        cmp dword ptr [b_ended_seen_by_a], 0
        jne 1f
#else
        cmp dword ptr [b_progress_seen_by_a], ITERATIONS
        jae 1f
#endif
        PRINT s_interleaved
        jmp 2f
1:      PRINT s_in_turn
2:      LINE 2
        RETURN

        PROC pair, 15
        EH_FRAME
        FORK ConcurrentFirst, REC(0), grain_a, PW
        FORK ConcurrentLast, REC(1), grain_b
        RETURN

// x = x * a + b and sum += x on the x87 stack {x, a, b, sum}; an integer generator in eax,
// edx, esi, edi whose add and add-with-carry sit in separate instructions.
.macro COMPUTER name, seed, progress, sum, esiout, ediout, before
\name:
        .ifnb \before
        mov eax, [\before]
        mov [b_progress_seen_by_a], eax
#if UNTIL_PREEMPTED
        mov eax, [b_ended]
        mov [b_ended_seen_by_a], eax
        mov dword ptr [a_started], 1
#endif
        .endif
3:      fldz
        fld1
        fld qword ptr [factor]
        fld qword ptr [\seed]
        mov eax, [\seed + 8]
        mov edx, 0x9E3779B9
        xor esi, esi
        xor edi, edi
        mov ecx, ITERATIONS
1:      inc dword ptr [\progress]
        fmul st(0), st(1)
        imul eax, eax, 1103515245
        fadd st(0), st(2)
        add eax, 12345
        fadd st(3), st(0)
        add esi, eax
        adc edi, edx
        rol edx, 3
        xor edx, esi
        dec ecx
        jnz 1b
#if UNTIL_PREEMPTED
        .ifb \before
        cmp dword ptr [a_started], 0
        jne 4f
        .rept 4
        fstp st(0)
        .endr
        jmp 3b
4:
        .endif
#endif
        fstp st(0)
        fstp st(0)
        fstp st(0)
        fstp qword ptr [\sum]
        mov [\esiout], esi
        mov [\ediout], edi
#if UNTIL_PREEMPTED
        .ifb \before
        mov dword ptr [b_ended], 1
        .endif
#endif
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie
.endm
        COMPUTER grain_a, seed_a, progress_a, sum_a, esi_a, edi_a, progress_b
        COMPUTER grain_b, seed_b, progress_b, sum_b, esi_b, edi_b

        DATA
        .balign 8
factor: .double 0.9999
seed_a: .double 0.25
        .long 0x12345678, 0
seed_b: .double 3.5
        .long 0x0BADF00D, 0
sum_a:  .quad 0
sum_b:  .quad 0
esi_a:  .long 0
edi_a:  .long 0
esi_b:  .long 0
edi_b:  .long 0
progress_a: .long 0
progress_b: .long 0
b_progress_seen_by_a: .long 0
a_started: .long 0
b_ended: .long 0
b_ended_seen_by_a: .long 0
        CODE
        ZSTRING s_a, "A "
        ZSTRING s_b, "B "
        ZSTRING s_interleaved, "interleaved", 1
        ZSTRING s_in_turn, "in turn", 1
        ZSTRING newline, "", 1
        ZSTRING s_space, " "
        PROGRAM_END main
