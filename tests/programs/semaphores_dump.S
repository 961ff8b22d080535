// The live-semaphore dump of CTRL-BREAK: two semaphores left locked, a grain queued on one of
// them, and every worker asleep while the main grain sleeps in a foreign call.  The program
// creates the file "ready" when all is in place; the case runner then sends the CTRL-BREAK.
// Afterwards the locks are given back and the program ends normally.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"
#include "semaphores.inc"

        SOURCE_FILE "semaphores_dump.mv"

#define CELL(i) (0x10 + 4 * (i))

        PROC main, 10
        EH_FRAME
        LINE 1
        mov edi, offset s1
        call RTSSemaphoreInitialize
        nop
        LINE 2
        SEM_CALL RTSSemaphoreUnlock, s1, 2, byte0
        nop
        LINE 3
        SEM_CALL RTSSemaphoreLock, s1, 2, byte0
        nop
        LINE 4
        mov edi, offset s2
        call RTSSemaphoreInitialize
        nop
        LINE 5
        SEM_CALL RTSSemaphoreUnlock, s2, 1, byte0
        nop
        LINE 6
        SEM_CALL RTSSemaphoreLock, s2, 1, byte0
        nop
        LINE 7
        SPAWN1 [ebp + CELL(0)], waiter, 1
1:      QUEUE_LENGTH s1
        cmp eax, 1
        je 2f
        call RTSYield
        jmp 1b
2:      FFCALL 5, readyname, writemode, number, buffer, status
        FFCALL 6, number, status
        LINE 8
        EV_INIT nap, 0
        FFCALL 39, napms, nap
        mov edi, offset nap + 16
        call RTSEventWaitSingle1
        nop
        LINE 9
        SEM_CALL RTSSemaphoreUnlock, s1, 3, byte0
        GWAIT [ebp + CELL(0)]
        DOOM [ebp + CELL(0)]
        SEM_CALL RTSSemaphoreUnlock, s2, 1, byte0
        mov edi, offset s1
        call RTSSemaphoreDestroy
        mov edi, offset s2
        call RTSSemaphoreDestroy
        PRINT s_end
        RETURN

// The argument: the count to take from s1.
        PROC waiter, 5
        EH_FRAME
        LINE 10
        mov ecx, [ebp + 4]
        mov eax, offset s1
        mov edi, offset byte1
        call RTSSemaphoreLock
        nop
        LINE 11
        RETURN

        SEMAPHORE s1
        SEMAPHORE s2
        EVENT nap, 1
        DATA
        .balign 4
byte0:  .long 0
byte1:  .long 0
number: .long 0
buffer: .long 0
status: .long 0
napms:  .long 3000
        CODE
        ZSTRING readyname, "ready"
        ZSTRING writemode, "wb"
        ZSTRING s_end, "end", 1
        PROGRAM_END main
