// A tree of spawned grains: every grain above the leaves spawns two children and waits for
// both (the first through a static multiple wait over both, the other singly), then dooms
// them and reports the size of its subtree. Depth 10 gives 2047 grains; the tree is grown 50
// times in one run and every sum must be 2047.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "grains_tree.mv"

#define DEPTH 10
#define RUNS 50

        PROC main, 8
        EH_FRAME
        LINE 1
        mov dword ptr [ebp + 8], RUNS
1:      mov dword ptr [ebp + 16], 0
        lea eax, [ebp + 16]
        SPAWN2 [ebp + 12], node, DEPTH, eax
        GWAIT [ebp + 12]
        DOOM [ebp + 12]
        cmp dword ptr [ebp + 16], (1 << (DEPTH + 1)) - 1
        jne 2f
        inc dword ptr [good]
2:      dec dword ptr [ebp + 8]
        jnz 1b
        PRINT s_good
        PUTWORD good
        RETURN

// eax = depth, edx = the cell for the subtree's size.
        PROC node, 8
        EH_FRAME
        mov [ebp + 8], edx
        mov eax, [ebp + 4]
        test eax, eax
        jnz 1f
        mov dword ptr [edx], 1
        RETURN
1:      dec eax
        mov [ebp + 4], eax
        lea ecx, [ebp + 16]
        SPAWN2 [ebp + 12], node, [ebp + 4], ecx
        lea ecx, [ebp + 24]
        SPAWN2 [ebp + 20], node, [ebp + 4], ecx
        NODES 2
        mov eax, [ebp + 12]
        add eax, 0x44
        mov [esp + 4], eax
        mov eax, [ebp + 20]
        add eax, 0x44
        mov [esp + 20], eax
        call RTSGranuleEventWaitStaticMultiple
        GWAIT [ebp + 12]
        GWAIT [ebp + 20]
        DOOM [ebp + 12]
        DOOM [ebp + 20]
        mov eax, [ebp + 16]
        add eax, [ebp + 24]
        inc eax
        mov edx, [ebp + 8]
        mov [edx], eax
        RETURN

        DATA
        .balign 4
good:   .long 0
        CODE
        ZSTRING s_good, "trees of 2047 grains: "
        ZSTRING newline, "", 1
        PROGRAM_END main
