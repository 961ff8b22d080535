// Many fork groups and diamonds in a row, so that idle workers steal children again and again.
// Each round checks its own sum; the program prints the number of bad rounds and the totals.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "forks_repeat.mv"

#define ROUNDS 400
#define PW 0x40
#define ROUND 0x44
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

        PROC main, 6
        EH_FRAME
        LINE 1
        mov dword ptr [ebp + 0x20], ROUNDS
1:      call group8
        call diamond
        dec dword ptr [ebp + 0x20]
        jnz 1b
        PRINT s_bad
        FFCALL 3, bad
        PRINT newline
        PRINT s_total
        FFCALL 3, total
        PRINT newline
        LINE 2
        RETURN

        PROC group8, 15
        EH_FRAME
        mov dword ptr [ebp + ROUND], 0
        FORK First, REC(0), c0, PW
        .irp i, 1, 2, 3, 4, 5, 6
        FORK Nth, REC(\i), c\i
        .endr
        FORK Last, REC(7), c7
        mov eax, [ebp + ROUND]
        add [total], eax
        cmp eax, 255
        je 2f
        inc dword ptr [bad]
2:      RETURN
.irp i, 0, 1, 2, 3, 4, 5, 6, 7
c\i:
        lock add dword ptr [ebp + ROUND], 1 << \i
        CHILD_END PW
.endr

        PROC diamond, 15
        EH_FRAME
        mov dword ptr [ebp + ROUND], 0
        FOLLOWER REC(1), grain_b, 1
        FOLLOWER REC(2), grain_c, 1
        FOLLOWER REC(3), grain_d, 2
        POFORK REC(0), grain_a, PW
        mov eax, [ebp + ROUND]
        add [total], eax
        cmp eax, 0x4321
        je 2f
        inc dword ptr [bad]
2:      RETURN
        // Each grain shifts the round word by its own digit, so the order shows in the result:
        // A first, D last; B and C add to different digits in either order.
grain_a:
        cmp dword ptr [ebp + ROUND], 0
        jne 3f
        lock add dword ptr [ebp + ROUND], 0x1
3:      SIGNAL REC(1), PW
        SIGNAL_LAST REC(2), PW
grain_b:
        mov eax, [ebp + ROUND]
        and eax, 0xF
        cmp eax, 1
        jne 4f
        lock add dword ptr [ebp + ROUND], 0x20
4:      SIGNAL_LAST REC(3), PW
grain_c:
        mov eax, [ebp + ROUND]
        and eax, 0xF
        cmp eax, 1
        jne 5f
        lock add dword ptr [ebp + ROUND], 0x300
5:      SIGNAL_LAST REC(3), PW
grain_d:
        mov eax, [ebp + ROUND]
        cmp eax, 0x321
        jne 6f
        lock add dword ptr [ebp + ROUND], 0x4000
6:      CHILD_END PW

        DATA
        .balign 4
bad:    .long 0
total:  .long 0
        CODE
        ZSTRING s_bad, "bad rounds "
        ZSTRING s_total, "total "
        ZSTRING newline, "", 1
        PROGRAM_END main
