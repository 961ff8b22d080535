// A partial-order diamond: A before B and C, both before D. Each grain prints its name and
// adds its bit; D, with two predecessors, starts only after the second signal.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_diamond.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define REC_A REC(0)
#define REC_B REC(1)
#define REC_C REC(2)
#define REC_D REC(3)

        PROC main, 6
        EH_FRAME
        LINE 1
        call diamond
        LINE 2
        RETURN

        PROC diamond, 15
        EH_FRAME
        FOLLOWER REC_B, grain_b, 1
        FOLLOWER REC_C, grain_c, 1
        FOLLOWER REC_D, grain_d, 2
        POFORK REC_A, grain_a, PW
        PRINT s_sum
        FFCALL 3, sum
        PRINT newline
        RETURN
grain_a:
        lock add dword ptr [sum], 1
        PRINT s_a
        SIGNAL REC_B, PW
        SIGNAL_LAST REC_C, PW
grain_b:
        lock add dword ptr [sum], 2
        PRINT s_b
        SIGNAL_LAST REC_D, PW
grain_c:
        lock add dword ptr [sum], 4
        PRINT s_c
        SIGNAL_LAST REC_D, PW
grain_d:
        lock add dword ptr [sum], 8
        PRINT s_d
        CHILD_END PW

        DATA
        .balign 4
sum:    .long 0
        CODE
        ZSTRING s_a, "A", 1
        ZSTRING s_b, "B", 1
        ZSTRING s_c, "C", 1
        ZSTRING s_d, "D", 1
        ZSTRING s_sum, "sum "
        ZSTRING newline, "", 1
        PROGRAM_END main
