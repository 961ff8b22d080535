// ff 39 on helper threads: four grains sleep 400 ms each on one worker while a fifth works;
// the worker runs the others meanwhile, so the work is done before any sleeper wakes and the
// four sleeps overlap (the whole takes far less than their sum).
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "events_sleep.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

.macro SLEEPER i
sleeper\i:
        EV_INIT ev\i, 0
        FFCALL 39, ms, ev\i
        mov edi, offset ev\i + 16
        call RTSEventWaitSingle1
        lock inc dword ptr [woken]
        CHILD_END PW
        EVENT ev\i, 1
.endm

        PROC main, 14
        EH_FRAME
        LINE 1
        FFCALL 50, t0
        FORK First, REC(0), worker, PW
        FORK Nth, REC(1), sleeper1
        FORK Nth, REC(2), sleeper2
        FORK Nth, REC(3), sleeper3
        FORK Last, REC(4), sleeper4
        FFCALL 50, t1
        PRINT s_woken
        PUTWORD woken
        // Elapsed milliseconds from the two time records (seconds and milliseconds words,
        // within one hour).
        movzx eax, word ptr [t1 + 14]
        movzx ecx, word ptr [t1 + 16]
        imul eax, eax, 60
        add eax, ecx
        imul eax, eax, 1000
        movzx ecx, word ptr [t1 + 18]
        add eax, ecx
        movzx edx, word ptr [t0 + 14]
        movzx ecx, word ptr [t0 + 16]
        imul edx, edx, 60
        add edx, ecx
        imul edx, edx, 1000
        movzx ecx, word ptr [t0 + 18]
        add edx, ecx
        sub eax, edx
        jns 1f
        add eax, 3600000
1:      cmp eax, 350
        jb 2f
        cmp eax, 1200
        ja 2f
        PRINT s_overlap
        RETURN
2:      mov [elapsed], eax
        PRINT s_elapsed
        PUTWORD elapsed
        RETURN

worker:
        cmp dword ptr [woken], 0
        jne 1f
        PRINT s_worked
        CHILD_END PW
1:      PRINT s_late
        CHILD_END PW

        SLEEPER 1
        SLEEPER 2
        SLEEPER 3
        SLEEPER 4

        DATA
        .balign 4
ms:     .long 400
woken:  .long 0
elapsed: .long 0
t0:     .fill 10, 2, 0
t1:     .fill 10, 2, 0
        CODE
        ZSTRING s_worked, "worked while they slept", 1
        ZSTRING s_late, "worked only after a sleeper woke", 1
        ZSTRING s_woken, "sleepers woken "
        ZSTRING s_overlap, "the sleeps overlapped", 1
        ZSTRING s_elapsed, "elapsed ms "
        ZSTRING newline, "", 1
        PROGRAM_END main
