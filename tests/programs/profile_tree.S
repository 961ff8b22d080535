// A program with a known call tree for the stack-trace profiler: a hot leaf called from two
// callers, nine calls from one for each from the other in a pseudo-random order, a 5000-deep
// recursion that works at its bottom, a stretch of code inside a critical region, and a loop of
// foreign calls.  Prints "done" and returns (status 0).
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "profile_tree.mv"

#define LEAF_WORK 3000
#define ROUNDS 1250000
#define DEPTH 5000
#define BOTTOM_WORK 300000000
// The region and the foreign calls are long enough that samples land in them on a loaded
// machine too, where the clock tick's visits come far apart.
#define REGION_WORK 800000000
#define FOREIGN_CALLS 800000

        PROC main, 6
        EH_FRAME
        LINE 1
        call deep
        LINE 2
        mov dword ptr [ebp + 8], ROUNDS
        mov dword ptr [ebp + 12], 12345         // the seed of the callers' draw
1:      LINE 3
        // A draw of a linear congruential sequence picks the caller: one round in ten the
        // second, so that the callers' share follows no period a sampler could fall in step with.
        imul eax, [ebp + 12], 1103515245
        add eax, 12345
        mov [ebp + 12], eax
        shr eax, 16
        xor edx, edx
        mov ecx, 10
        div ecx
        test edx, edx
        jz 2f
        call often
        jmp 3f
2:      LINE 4
        call once
3:      dec dword ptr [ebp + 8]
        jnz 1b
        LINE 5
        call inregion
        LINE 6
        call foreign
        LINE 7
        PRINT done
        RETURN

        PROC often, 6
        EH_FRAME
        LINE 10
        call leaf
        LINE 12
        RETURN

        PROC once, 6
        EH_FRAME
        LINE 20
        call leaf
        LINE 21
        RETURN

        PROC leaf, 5
        EH_FRAME
        LINE 30
        mov ecx, LEAF_WORK
1:      dec ecx
        jnz 1b
        LINE 31
        RETURN

// The recursion runs in a child whose stack lies in a 64 KB record.
#define PW 8
#define REC 0xFF00
        PROC deep, 16
        EH_FRAME
        LINE 35
        FORK Only, REC, descend, PW
        LINE 36
        RETURN
descend:
        LINE 37
        mov eax, DEPTH
        call recurse
        LINE 38
        CHILD_END PW

        PROC recurse, 5
        EH_FRAME
        LINE 40
        mov eax, [ebp + 4]
        dec eax
        jz 1f
        call recurse
        LINE 41
        RETURN
1:      LINE 42
        mov ecx, BOTTOM_WORK
2:      dec ecx
        jnz 2b
        LINE 43
        RETURN

        PROC inregion, 5
        EH_FRAME
        LINE 50
        mov ecx, REGION_WORK
region_start:
        LINE 51
1:      dec ecx
        jnz 1b
region_end:
        LINE 52
        RETURN
        CS_ENTRY region_start, region_end, 0, 0

        PROC foreign, 6
        EH_FRAME
        LINE 60
        mov dword ptr [ebp + 8], FOREIGN_CALLS
1:      LINE 61
        FFCALL 19, buffer_to, buffer_from, buffer_bytes
        LINE 62
        dec dword ptr [ebp + 8]
        jnz 1b
        RETURN

        DATA
        .balign 4
buffer_bytes: .long 16384
buffer_from: .skip 16384
buffer_to: .skip 16384
        CODE
        ZSTRING done, "done", 1

        PROGRAM_END main
