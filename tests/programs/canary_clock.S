// A program compiled with canaries: main's frame holds its own stack between the frame's start
// and its canaries.  Phase by phase the frame is damaged while main spins, so that the clock
// tick finds it at its visits; a marker line follows each phase.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "canary_clock.mv"

#define K 10
#define TOP (1 << K)
#define TOS_CELL 0x100
#define CANARY 0x52B396AC
#define SPIN 300000000

.macro SPIN_A_WHILE
        mov ecx, SPIN
1:      dec ecx
        jnz 1b
.endm

        PROC main, K
        EH_FRAME
        LINE 1
        call RTSEnableCanaryChecking
        mov dword ptr [ebp + 0x14], K
        mov dword ptr [ebp + TOP - 8], CANARY
        lea eax, [ebp + TOS_CELL]
        mov dword ptr [eax], CANARY
        mov [ebp + TOP - 4], eax
        // The frame holds the stack from here on.
        lea esp, [ebp + 0x200]
        LINE 2
        SPIN_A_WHILE
        PRINT s_intact
        LINE 3
        mov dword ptr [ebp + TOS_CELL], 0
        SPIN_A_WHILE
        PRINT s_tos
        LINE 4
        mov dword ptr [ebp + TOP - 4], 0x10
        SPIN_A_WHILE
        PRINT s_wild
        LINE 5
        lea eax, [ebp + TOS_CELL]
        mov dword ptr [eax], CANARY
        mov [ebp + TOP - 4], eax
        mov dword ptr [ebp + TOP - 8], 0
        SPIN_A_WHILE
        PRINT s_bos
        LINE 6
        mov dword ptr [ebp + 0x14], 0x12345678
        SPIN_A_WHILE
        PRINT s_unsized
        LINE 7
        mov dword ptr [ebp + 0x14], K
        mov dword ptr [ebp + TOP - 8], CANARY
        mov esp, [ebp]
        SPIN_A_WHILE
        PRINT s_outside
        LINE 8
        RETURN

        ZSTRING s_intact, "intact", 1
        ZSTRING s_tos, "tos damaged", 1
        ZSTRING s_wild, "tos pointer wild", 1
        ZSTRING s_bos, "bos damaged", 1
        ZSTRING s_unsized, "frame without size", 1
        ZSTRING s_outside, "stack outside the frame", 1
        PROGRAM_END main
