// A bounded buffer of 8 slots between 4 producer and 4 consumer grains, guarded by a semaphore
// of free slots, one of filled slots and one of count 1 over the ring's indices: 100,000 items,
// their sum (modulo 2^32) and count must come out exact, and every count ends where it began.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"
#include "semaphores.inc"

        SOURCE_FILE "semaphores_buffer.mv"

#define SLOTS 8
#define PER 25000
#define CELL(i) (0x10 + 4 * (i))

// One call of \routine on \sem with count 1; the result byte is at [ebp + 12].
.macro ONE routine, sem
        mov eax, offset \sem
        mov ecx, 1
        lea edi, [ebp + 12]
        call \routine
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        mov edi, offset free_slots
        call RTSSemaphoreInitialize
        mov edi, offset filled
        call RTSSemaphoreInitialize
        mov edi, offset guard
        call RTSSemaphoreInitialize
        SEM_CALL RTSSemaphoreUnlock, free_slots, SLOTS, byte0
        SEM_CALL RTSSemaphoreUnlock, guard, 1, byte0
        SPAWN1 [ebp + CELL(0)], consumer, 0
        SPAWN1 [ebp + CELL(1)], producer, 0
        SPAWN1 [ebp + CELL(2)], consumer, 1
        SPAWN1 [ebp + CELL(3)], producer, 1
        SPAWN1 [ebp + CELL(4)], consumer, 2
        SPAWN1 [ebp + CELL(5)], producer, 2
        SPAWN1 [ebp + CELL(6)], consumer, 3
        SPAWN1 [ebp + CELL(7)], producer, 3
        .irp i, 0, 1, 2, 3, 4, 5, 6, 7
        GWAIT [ebp + CELL(\i)]
        DOOM [ebp + CELL(\i)]
        .endr
        PRINT s_sum
        PUTWORD sum
        PRINT s_count
        PUTWORD count
        PRINT s_left
        mov eax, offset free_slots
        call RTSSemaphoreResources
        mov [w0], eax
        FFCALL 3, w0
        mov eax, offset filled
        call RTSSemaphoreResources
        mov [w0], eax
        FFCALL 3, w0
        mov eax, offset guard
        call RTSSemaphoreResources
        mov [w0], eax
        PUTWORD w0
        RETURN

// [ebp + 4] = the producer's number, [ebp + 8] = items made.
        PROC producer, 6
        EH_FRAME
        mov dword ptr [ebp + 8], 0
1:      ONE RTSSemaphoreLock, free_slots
        ONE RTSSemaphoreLock, guard
        mov eax, [ebp + 4]
        imul eax, eax, PER
        add eax, [ebp + 8]
        inc eax
        mov ecx, [tail]
        mov [ring + 4 * ecx], eax
        inc ecx
        and ecx, SLOTS - 1
        mov [tail], ecx
        ONE RTSSemaphoreUnlock, guard
        ONE RTSSemaphoreUnlock, filled
        inc dword ptr [ebp + 8]
        cmp dword ptr [ebp + 8], PER
        jb 1b
        RETURN

// [ebp + 8] = items taken, [ebp + 16] = the item.
        PROC consumer, 6
        EH_FRAME
        mov dword ptr [ebp + 8], 0
1:      ONE RTSSemaphoreRemoveResource, filled
        ONE RTSSemaphoreLock, guard
        mov ecx, [head]
        mov eax, [ring + 4 * ecx]
        mov [ebp + 16], eax
        inc ecx
        and ecx, SLOTS - 1
        mov [head], ecx
        ONE RTSSemaphoreUnlock, guard
        ONE RTSSemaphoreAddResource, free_slots
        mov eax, [ebp + 16]
        lock add [sum], eax
        lock inc dword ptr [count]
        inc dword ptr [ebp + 8]
        cmp dword ptr [ebp + 8], PER
        jb 1b
        RETURN

        SEMAPHORE free_slots
        SEMAPHORE filled
        SEMAPHORE guard
        DATA
        .balign 4
ring:   .fill SLOTS, 4, 0
head:   .long 0
tail:   .long 0
sum:    .long 0
count:  .long 0
w0:     .long 0
byte0:  .long 0
        CODE
        ZSTRING s_sum, "sum "
        ZSTRING s_count, "items "
        ZSTRING s_left, "counts left "
        ZSTRING newline, "", 1
        PROGRAM_END main
