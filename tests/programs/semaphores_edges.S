// Semaphore queue order and its edges, on one semaphore: a fresh one blocks a lock of 1 until
// an unlock of 1; with queue [3, 1] an unlock of 2 wakes nobody and a new lock of 1 is granted
// past the queue; an unlock of 5 over [2, 2, 2] wakes the first two; a lock of 0 and the
// try-lock; a reset with two waiters (count and queue emptied, both raise the reset exception
// at their lock calls with their stacks as before the call); an abort of a queued child, whose
// handler also sees its stack as before the call.  The main grain waits until the waiters it
// expects are queued, so the printed queue is the same on any number of workers.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "grains.inc"
#include "semaphores.inc"

        SOURCE_FILE "semaphores_edges.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define CELL(i) (0x10 + 4 * (i))

.macro UNLOCK n
        SEM_CALL RTSSemaphoreUnlock, sem, \n, byte0
.endm

.macro QUEUED n
        mov edx, \n
        call wait_queued
.endm

.macro JOIN i
        GWAIT [ebp + CELL(\i)]
        DOOM [ebp + CELL(\i)]
.endm

        PROC main, 13
        EH_FRAME
        LINE 1
        mov edi, offset sem
        call RTSSemaphoreInitialize
        call show
        // A fresh semaphore: a lock of 1 blocks until an unlock of 1.
        SPAWN1 [ebp + CELL(0)], waiter, 1
        QUEUED 1
        call show
        UNLOCK 1
        JOIN 0
        call show
        LINE 2
        // Queue [3, 1]: the head blocks the smaller request behind it.
        SPAWN1 [ebp + CELL(0)], waiter, 3
        QUEUED 1
        SPAWN1 [ebp + CELL(1)], waiter, 1
        QUEUED 2
        UNLOCK 2
        call show
        SEM_CALL RTSSemaphoreRemoveResource, sem, 1, byte0
        PRINT s_past
        call show_byte
        call show
        UNLOCK 1
        call show
        UNLOCK 1
        call show
        UNLOCK 1
        JOIN 0
        JOIN 1
        call show
        LINE 3
        // An unlock of 5 over [2, 2, 2].
        SPAWN1 [ebp + CELL(0)], waiter, 2
        QUEUED 1
        SPAWN1 [ebp + CELL(1)], waiter, 2
        QUEUED 2
        SPAWN1 [ebp + CELL(2)], waiter, 2
        QUEUED 3
        SEM_CALL RTSSemaphoreAddResource, sem, 5, byte0
        call show
        UNLOCK 1
        JOIN 0
        JOIN 1
        JOIN 2
        call show
        LINE 4
        // A lock of 0 is granted at once; the try-lock never blocks.
        SEM_CALL RTSSemaphoreLock, sem, 0, byte0
        PRINT s_zero
        call show_byte
        SEM_CALL RTSSemaphoreTryLock, sem, 1, byte0
        PRINT s_try
        call show_byte
        UNLOCK 2
        SEM_CALL RTSSemaphoreTryLock, sem, 2, byte0
        PRINT s_try
        call show_byte
        call show
        LINE 5
        // A reset with two waiters and resources below the head's request.
        SPAWN1 [ebp + CELL(0)], reset_waiter, 3
        QUEUED 1
        SPAWN1 [ebp + CELL(1)], reset_waiter, 1
        QUEUED 2
        UNLOCK 2
        call show
        mov eax, offset sem
        call RTSSemaphoreReset
        call show
        JOIN 0
        JOIN 1
        PRINT s_reset
        FFCALL 3, resets
        PRINT newline
        LINE 6
        // An abort of a queued child.
        FORK First, REC(0), abortee, PW
        FORK Last, REC(1), aborter
        PRINT s_abort
        FFCALL 3, aborts
        PRINT newline
        call show
        PRINT s_granted
        FFCALL 3, granted
        PRINT newline
        mov edi, offset sem
        call RTSSemaphoreDestroy
        // Used after its destroy (no tracking record left): it still counts.
        UNLOCK 1
        SEM_CALL RTSSemaphoreTryLock, sem, 1, byte0
        PRINT s_after
        call show_byte
        RETURN

// edx = the queue length to wait for.
wait_queued:
1:      QUEUE_LENGTH sem
        cmp eax, edx
        je 2f
        push edx
        call RTSYield
        pop edx
        jmp 1b
2:      ret

// "queue [requests] count n"
show:
        PRINT s_queue
        mov eax, [sem + 8]
        mov [cursor], eax
1:      mov eax, [cursor]
        cmp eax, offset sem
        je 2f
        mov ecx, [eax + 4]
        mov [w0], ecx
        mov ecx, [eax + 8]
        mov [cursor], ecx
        PRINT s_blank
        FFCALL 3, w0
        jmp 1b
2:      PRINT s_count
        mov eax, offset sem
        call RTSSemaphoreResources
        mov [w0], eax
        PUTWORD w0
        ret

show_byte:
        movzx eax, byte ptr [byte0]
        mov [w0], eax
        PUTWORD w0
        ret

// eax = the request.  Spawned: lock, count the grant.
        PROC waiter, 6
        EH_FRAME
        mov ecx, [ebp + 4]
        mov eax, offset sem
        lea edi, [ebp + 8]
        call RTSSemaphoreLock
        cmp byte ptr [ebp + 8], 1
        jne 1f
        lock inc dword ptr [granted]
        RETURN
1:      PRINT s_wrong
        RETURN

// eax = the request.  Spawned: its lock call ends by the reset.
        PROC reset_waiter, 6
        EH_FRAME
        mov ecx, [ebp + 4]
        mov eax, offset sem
        lea edi, [ebp + 8]
        mov [ebp + 12], esp
        EH_HERE reset_caught
        call RTSSemaphoreLock
        PRINT s_not_reset
        jmp 1f
reset_caught:
        cmp esp, [ebp + 12]
        jne 2f
        cmp dword ptr [edi], offset RTSSemaphoreResetException
        jne 2f
        call RTSAcknowledgeException
        lock inc dword ptr [resets]
        jmp 1f
2:      PRINT s_wrong
1:      EH_FRAME
        RETURN

abortee:
        mov [sp_abortee], esp
        SEM_CALL RTSSemaphoreLock, sem, 1, byte1
        EH_HERE abort_caught
        PRINT s_not_aborted
        CHILD_END PW
abort_caught:
        cmp esp, [sp_abortee]
        jne 1f
        call RTSAcknowledgeException
        lock inc dword ptr [aborts]
        CHILD_END PW
1:      PRINT s_wrong
        CHILD_END PW

aborter:
1:      QUEUE_LENGTH sem
        cmp eax, 1
        je 2f
        call RTSYield
        jmp 1b
2:      lea edi, [ebp + REC(0)]
        call RTSAbortStaticChild
        CHILD_END PW

        SEMAPHORE sem
        DATA
        .balign 4
w0:     .long 0
cursor: .long 0
granted: .long 0
resets: .long 0
aborts: .long 0
sp_abortee: .long 0
byte0:  .long 0
byte1:  .long 0
        CODE
        ZSTRING s_queue, "queue ["
        ZSTRING s_blank, " "
        ZSTRING s_count, " ] count "
        ZSTRING s_past, "granted past the queue "
        ZSTRING s_zero, "lock of 0 "
        ZSTRING s_try, "try-lock "
        ZSTRING s_reset, "reset raised in "
        ZSTRING s_abort, "aborted in the queue "
        ZSTRING s_granted, "granted by unlocks "
        ZSTRING s_after, "after its destroy "
        ZSTRING s_not_reset, "lock returned after a reset", 1
        ZSTRING s_not_aborted, "lock returned after an abort", 1
        ZSTRING s_wrong, "wrong result or stack", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
