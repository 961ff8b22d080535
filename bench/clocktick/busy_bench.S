// Eight compute-bound grains, forked as one concurrent group: each counts down a long loop in
// compiled code.  The run's duration (option -V) is what the benchmark compares.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "busy_bench.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define LOOPS 600000000

        PROC main, 6
        EH_FRAME
        call group
        RETURN

        PROC group, 15
        EH_FRAME
        FORK ConcurrentFirst, REC(0), busy, PW
.irp i, 1, 2, 3, 4, 5, 6
        FORK ConcurrentNth, REC(\i), busy
.endr
        FORK ConcurrentLast, REC(7), busy
        RETURN
busy:
        mov ecx, LOOPS
1:      dec ecx
        jnz 1b
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie
        PROGRAM_END main
