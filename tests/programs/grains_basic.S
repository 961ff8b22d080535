// Dynamic grains: spawns of 0, 1, 2 and N argument words (each argument where the procedure
// expects it), waits for grains that have finished and that have not, two waiters on one grain
// (single and multiple), inspect and the exception queries, try-wait, and dooms of a queued, a
// finished and a running (itself) grain. On one worker the spawns queue their children.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"

        SOURCE_FILE "grains_basic.mv"

        PROC main, 8
        EH_FRAME
        LINE 1
        // Arguments: 0, 1, 2 and N words, and the environment in ecx.
        SPAWN0 [ebp + 8], p0, 70
        SPAWN1 [ebp + 12], p1, 11, 71
        SPAWN2 [ebp + 16], p2, 21, 22, 72
        push 73
        push offset pn
        push 33
        push 32
        push 31
        lea edi, [ebp + 20]
        mov eax, 4096
        mov edx, 12
        mov ecx, 3
        call RTSGrainSpawnN
        add esp, 20
        GWAIT [ebp + 8]
        GWAIT [ebp + 12]
        GWAIT [ebp + 16]
        GWAIT [ebp + 20]
        // Finished: the wait returns the grain at once; inspect says finished.
        GWAIT [ebp + 8]
        cmp eax, [ebp + 8]
        jne 9f
        mov eax, [ebp + 8]
        call RTSGrainInspect
        mov [w0], eax
        PRINT s_inspect_done
        PUTWORD w0
        mov edi, [ebp + 8]
        add edi, 0x44
        call RTSGrainTryWait
        jne 9f
        mov eax, [ebp + 8]
        call RTSGrainException
        mov [w0], eax
        mov eax, [ebp + 8]
        call RTSGrainExceptionArgs
        mov [w1], eax
        mov [w2], edx
        PRINT s_noexc
        FFCALL 3, w0
        FFCALL 3, w1
        FFCALL 3, w2
        PRINT newline
        DOOM [ebp + 8]
        DOOM [ebp + 12]
        DOOM [ebp + 16]
        DOOM [ebp + 20]
        cmp dword ptr [ebp + 8], 0
        jne 9f
        PRINT s_cells

        // Two waiters on one grain: one single, one multiple wait; both get the grain.
        SPAWN0 [ebp + 8], slowpoke
        mov eax, [ebp + 8]
        mov [target], eax
        SPAWN0 [ebp + 12], waiter_single
        SPAWN0 [ebp + 16], waiter_multiple
        mov edi, [ebp + 8]
        add edi, 0x44
        call RTSGrainTryWait
        je 9f
        GWAIT [ebp + 12]
        GWAIT [ebp + 16]
        DOOM [ebp + 8]
        DOOM [ebp + 12]
        DOOM [ebp + 16]

        // Doom while queued: the grain still runs, later, and frees its own record.
        SPAWN0 [ebp + 8], queued
        DOOM [ebp + 8]
        cmp dword ptr [ebp + 8], 0
        jne 9f
        PRINT s_doomed_queued
        call RTSYield
        // A grain that dooms itself.
        EV_INIT done, 0
        SPAWN0 [ebp + 8], selfdoom
        mov edi, offset done + 16
        call RTSEventWaitSingle1
        PRINT s_end
        RETURN
9:      PRINT s_wrong
        RETURN

        PROC p0, 6
        EH_FRAME
        mov [a0], ecx
        PRINT s_p0
        PUTWORD a0
        RETURN

        PROC p1, 6
        EH_FRAME
        mov [b2], ecx
        mov eax, [ebp + 4]
        mov [b1], eax
        PRINT s_p1
        FFCALL 3, b1
        FFCALL 3, b2
        PRINT newline
        RETURN

        PROC p2, 6
        EH_FRAME
        mov [c2], edx
        mov [c3], ecx
        mov eax, [ebp + 4]
        mov [c1], eax
        PRINT s_p2
        FFCALL 3, c1
        FFCALL 3, c2
        FFCALL 3, c3
        PRINT newline
        RETURN

        PROC pn, 6
        EH_FRAME
        mov eax, [ebp + 4]
        mov edx, [eax]
        mov [v1], edx
        mov edx, [eax + 4]
        mov [v2], edx
        mov edx, [eax + 8]
        mov [v3], edx
        mov [v4], ecx
        PRINT s_pn
        FFCALL 3, v1
        FFCALL 3, v2
        FFCALL 3, v3
        FFCALL 3, v4
        PRINT newline
        RETURN

        PROC slowpoke, 6
        EH_FRAME
        call RTSYield
        call RTSYield
        PRINT s_slow
        RETURN

        PROC waiter_single, 6
        EH_FRAME
        GWAIT [target]
        cmp eax, [target]
        jne 1f
        PRINT s_single_woken
        RETURN
1:      PRINT s_wrong
        RETURN

        PROC waiter_multiple, 6
        EH_FRAME
        NODES 2
        mov eax, [target]
        add eax, 0x44
        mov [esp + 4], eax
        mov eax, [other]
        add eax, 0x44
        mov [esp + 20], eax
        call RTSGranuleEventWaitStaticMultiple
        cmp eax, [target]
        jne 1f
        PRINT s_multiple_woken
        RETURN
1:      PRINT s_wrong
        RETURN

        PROC queued, 6
        EH_FRAME
        PRINT s_queued_runs
        RETURN

        PROC selfdoom, 6
        EH_FRAME
        mov [ebp + 8], ebx
        DOOM [ebp + 8]
        cmp dword ptr [ebp + 8], 0
        jne 1f
        PRINT s_selfdoomed
        mov edi, offset done + 16
        mov eax, 1
        call RTSEventSignal1
        RETURN
1:      PRINT s_wrong
        RETURN

        DATA
        .balign 4
w0:     .long 0
w1:     .long 0
w2:     .long 0
a0:     .long 0
b1:     .long 0
b2:     .long 0
c1:     .long 0
c2:     .long 0
c3:     .long 0
v1:     .long 0
v2:     .long 0
v3:     .long 0
v4:     .long 0
target: .long 0
other:  .long never
// A grain record that never ends (state: running on no worker there is), for the multiple
// wait's second node.
never:  .long 0, 0x87
        .fill 15, 4, 0
        .long 0, 1, never + 0x44, never + 0x44
        .fill 27, 4, 0
        CODE
        ZSTRING s_inspect_done, "inspect after "
        ZSTRING s_noexc, "no exception "
        ZSTRING s_cells, "handle cells cleared", 1
        EVENT done, 1
        ZSTRING s_p0, "p0 env "
        ZSTRING s_p1, "p1 "
        ZSTRING s_p2, "p2 "
        ZSTRING s_pn, "pN "
        ZSTRING s_slow, "slowpoke ends", 1
        ZSTRING s_single_woken, "single waiter woken with it", 1
        ZSTRING s_multiple_woken, "multiple waiter woken with it", 1
        ZSTRING s_doomed_queued, "doomed while queued", 1
        ZSTRING s_queued_runs, "doomed grain runs", 1
        ZSTRING s_selfdoomed, "doomed itself", 1
        ZSTRING s_end, "end", 1
        ZSTRING s_wrong, "WRONG", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
