// Returning and trimming the free lists: buddy pairs of a worker's thread lists are merged, each
// thread list keeps a bounded number of blocks and hands the rest to the shared list, an empty
// thread list is refilled from the shared list, and an ending worker gives all its lists away.
// A worker's lists are reached through its thread environment block, so the clock-tick thread
// can trim a worker that it holds suspended.  The code lies in an area that is never interrupted.
#include "RTSPrelude.inc"
#include "RTSLayout.h"
#include "RTSMemoryLayout.h"
#include "RTSTables.inc"

        .intel_syntax noprefix

#define SHQ_BASE _gSharedARQueue
// Offsets of an ARQueueLimits entry (four 16-bit fields).
#define LIMIT_REFILL 2
#define LIMIT_KEEP 4
#define LIMIT_MARKER_VALUE 0xA55A
// Back-off rounds after which the trim gives up on a busy shared list.
#define TRIM_LOCK_ROUNDS 64

// Frame of RTSTrimThreadARQueues (below ebp).
#define T_SLOTS (-4)       /* address of thread slot 27: class k's head is at +4k */
#define T_CLASS (-8)
#define T_SHARED (-12)     /* address of the shared head of class k */
#define T_CURSOR (-16)
#define T_UPPER (-20)      /* address of the thread head of class k + 1 */
#define T_NEXT (-24)
#define T_FRAME 24

        .section .rdata, "dr"
        .balign 8
        .globl  _gARQueueLimits
// {low, refill, keep, marker} per class 0..30.
.macro LIMITS low, refill, keep
        .short  \low, \refill, \keep, LIMIT_MARKER_VALUE
.endm
_gARQueueLimits:
        .rept 2
        LIMITS 0, 0, 1
        .endr
        .rept 8
        LIMITS 10, 25, 100
        .endr
        LIMITS 8, 16, 32
        LIMITS 4, 8, 16
        LIMITS 4, 8, 12
        LIMITS 2, 4, 8
        LIMITS 2, 3, 7
        LIMITS 2, 3, 6
        LIMITS 1, 2, 5
        LIMITS 0, 2, 2
        LIMITS 0, 1, 2
        LIMITS 0, 0, 1
        .rept 11
        LIMITS 0, 0, 0
        .endr
_gARQueueLimitsEnd:
        .if (_gARQueueLimitsEnd - _gARQueueLimits) != 31 * 8
        .error "ARQueueLimits must have 31 entries"
        .endif

        .text
        .p2align 4
        .globl  _RTSTrimQueuesStart
_RTSTrimQueuesStart:

// Shared-list lock of the head at edx, bounded: eax = the list's content with CF clear, or CF set
// when the lock stayed busy for TRIM_LOCK_ROUNDS back-off rounds (nothing taken).  Every other
// register is kept.
TrimLockShared:
        mov     eax, [edx]
        cmp     eax, -1
        je      1f
        mov     eax, -1
        xchg    eax, [edx]
        cmp     eax, -1
        jne     .Ltls_taken
1:      push    ecx
        push    esi
        inc     dword ptr [_gARAllocSharedQStatistics + SPINSTAT_RETRIES]
        mov     ecx, 1
        mov     esi, TRIM_LOCK_ROUNDS
.Ltls_round:
        add     dword ptr [_gARAllocSharedQStatistics + SPINSTAT_ITERATIONS], ecx
        adc     dword ptr [_gARAllocSharedQStatistics + SPINSTAT_ITERATIONS + 4], 0
        inc     dword ptr [_gARAllocSharedQStatistics + SPINSTAT_DELAYS]
        push    ecx
2:      pause
        dec     ecx
        jnz     2b
        pop     ecx
        lea     ecx, [ecx * 2 + 1]
        cmp     ecx, SPIN_PAUSE_CAP
        jbe     3f
        mov     ecx, SPIN_PAUSE_CAP
3:      mov     eax, [edx]
        cmp     eax, -1
        je      4f
        mov     eax, -1
        xchg    eax, [edx]
        cmp     eax, -1
        jne     5f
4:      dec     esi
        jnz     .Ltls_round
        pop     esi
        pop     ecx
        stc
        ret
5:      pop     esi
        pop     ecx
.Ltls_taken:
        clc
        ret

// The same without a bound: eax = the list's content.
LockShared:
        call    TrimLockShared
        jnc     1f
        pause
        jmp     LockShared
1:      ret

// ARQueueSplayInsert: eax = the root of a tree of free blocks ordered by address (0 = empty;
// word 0 links to lower addresses, word 1 to higher), ecx = a block not in it.  Top-down splay
// of the block's address, then the block becomes the root: eax = ecx.  ebx, edx, esi and edi are
// changed.  A block that is already in the tree is not inserted again.
        .globl  _ARQueueSplayInsert
_ARQueueSplayInsert:
        test    eax, eax
        jnz     1f
        mov     dword ptr [ecx], 0
        mov     dword ptr [ecx + 4], 0
        mov     eax, ecx
        ret
1:      sub     esp, 8
        mov     dword ptr [esp], 0          // the assembly node: its right tree in word 0,
        mov     dword ptr [esp + 4], 0      // its left tree in word 1
        mov     esi, esp                    // last node of the left tree
        mov     edi, esp                    // last node of the right tree
.Lsp_loop:
        cmp     ecx, eax
        je      .Lsp_split
        jb      .Lsp_lower
        mov     edx, [eax + 4]
        test    edx, edx
        jz      .Lsp_split
        cmp     ecx, edx
        jbe     2f
        mov     ebx, [edx]                  // rotate left
        mov     [eax + 4], ebx
        mov     [edx], eax
        mov     eax, edx
        cmp     dword ptr [eax + 4], 0
        je      .Lsp_split
2:      mov     [esi + 4], eax              // link left
        mov     esi, eax
        mov     eax, [eax + 4]
        jmp     .Lsp_loop
.Lsp_lower:
        mov     edx, [eax]
        test    edx, edx
        jz      .Lsp_split
        cmp     ecx, edx
        jae     3f
        mov     ebx, [edx + 4]              // rotate right
        mov     [eax], ebx
        mov     [edx + 4], eax
        mov     eax, edx
        cmp     dword ptr [eax], 0
        je      .Lsp_split
3:      mov     [edi], eax                  // link right
        mov     edi, eax
        mov     eax, [eax]
        jmp     .Lsp_loop
.Lsp_split:
        mov     ebx, [eax]
        mov     [esi + 4], ebx
        mov     ebx, [eax + 4]
        mov     [edi], ebx
        mov     ebx, [esp + 4]
        mov     [eax], ebx
        mov     ebx, [esp]
        mov     [eax + 4], ebx
        add     esp, 8
        cmp     ecx, eax
        je      5f
        jb      4f
        mov     ebx, [eax + 4]              // the block above the splayed root
        mov     [ecx + 4], ebx
        mov     [ecx], eax
        mov     dword ptr [eax + 4], 0
        mov     eax, ecx
        ret
4:      mov     ebx, [eax]                  // the block below it
        mov     [ecx], ebx
        mov     [ecx + 4], eax
        mov     dword ptr [eax], 0
        mov     eax, ecx
5:      ret

// ARQueueSplayFlatten: eax = a tree's root -> edx = its blocks as one list linked through word
// 0 in descending address order (0 when empty).  eax, ebx and ecx are changed.  Right rotations
// bring each smallest block to the top, where it is pushed on the list.
        .globl  _ARQueueSplayFlatten
_ARQueueSplayFlatten:
        xor     edx, edx
        mov     ecx, eax
1:      test    ecx, ecx
        jz      3f
        mov     eax, [ecx]
        test    eax, eax
        jz      2f
        mov     ebx, [eax + 4]
        mov     [ecx], ebx
        mov     [eax + 4], ecx
        mov     ecx, eax
        jmp     1b
2:      mov     eax, [ecx + 4]
        mov     [ecx], edx
        mov     edx, ecx
        mov     ecx, eax
        jmp     1b
3:      ret

// Inserts every block of the list at eax (linked through word 0) into the tree whose root is
// [ebp + T_NEXT] (in and out).  Clobbers every register but ebp.
TrimInsertList:
        mov     ecx, eax
1:      test    ecx, ecx
        jz      2f
        mov     edx, [ecx]
        mov     [ebp + T_CURSOR], edx
        mov     eax, [ebp + T_NEXT]
        call    _ARQueueSplayInsert
        mov     [ebp + T_NEXT], eax
        mov     ecx, [ebp + T_CURSOR]
        jmp     1b
2:      ret

// RTSTrimThreadARQueues: edx = worker number -> eax = 1 when the trim completed, 0 when it gave
// up on a busy shared list (that class and the later ones are left as they are).  Clobbers ebx,
// ecx, edx, esi, edi and the flags; ebp is kept.
        .p2align 4
        .globl  _RTSTrimThreadARQueues
_RTSTrimThreadARQueues:
        cmp     dword ptr [_gWorkersStarting], 0
        je      1f
        mov     eax, 1
        ret
1:      push    ebp
        mov     ebp, esp
        sub     esp, T_FRAME
        mov     eax, [_gWorkerTeb + 4 * edx]
        add     eax, TLS_SLOT_OFFSET(27)
        mov     [ebp + T_SLOTS], eax
        mov     dword ptr [ebp + T_CLASS], SIZE_CLASS_MIN
        mov     dword ptr [ebp + T_SHARED], offset SHQ_BASE
.Ltrim_class:
        mov     esi, [ebp + T_SLOTS]
        mov     ecx, [ebp + T_CLASS]
        cmp     dword ptr [esi + 4 * ecx], 0
        je      .Ltrim_refill
        // Gather the thread list and the shared list into one tree; the shared lock is held
        // until the new shared content is stored.
        mov     edx, [ebp + T_SHARED]
        call    TrimLockShared
        jc      .Ltrim_gave_up
        mov     [ebp + T_UPPER], eax
        mov     dword ptr [ebp + T_NEXT], 0
        mov     eax, [esi + 4 * ecx]
        call    TrimInsertList
        mov     eax, [ebp + T_UPPER]
        call    TrimInsertList
        mov     eax, [ebp + T_NEXT]
        call    _ARQueueSplayFlatten
        // Scan from the highest address: a block with bit k set directly followed by the block
        // 2^k below it is a buddy pair; the pair goes to the thread list of class k + 1.
        // ecx = cursor, edi = kept blocks (ascending), esi = their count, ebx = 2^k (0 for the
        // largest class, which has no larger class).
        mov     ecx, [ebp + T_CLASS]
        mov     eax, [ebp + T_SLOTS]
        lea     eax, [eax + 4 * ecx + 4]
        mov     [ebp + T_UPPER], eax
        xor     ebx, ebx
        cmp     ecx, SIZE_CLASS_MAX
        jae     1f
        inc     ebx
        shl     ebx, cl
1:      mov     ecx, edx
        xor     edi, edi
        xor     esi, esi
.Ltrim_scan:
        test    ecx, ecx
        jz      .Ltrim_scanned
        mov     eax, [ecx]
        test    ecx, ebx
        jz      .Ltrim_keep
        test    eax, eax
        jz      .Ltrim_keep
        mov     edx, ecx
        sub     edx, ebx
        cmp     eax, edx
        jne     .Ltrim_keep
        mov     edx, [eax]
        mov     [ebp + T_CURSOR], edx
        mov     edx, [ebp + T_UPPER]
        mov     ecx, [edx]
        mov     [eax], ecx
        mov     [edx], eax
        mov     ecx, [ebp + T_CURSOR]
        jmp     .Ltrim_scan
.Ltrim_keep:
        mov     [ecx], edi
        mov     edi, ecx
        inc     esi
        mov     ecx, eax
        jmp     .Ltrim_scan
.Ltrim_scanned:
        // Bound the thread list by keep[k]; the rest becomes the shared list (its store
        // releases the lock).
        mov     edx, [ebp + T_SHARED]
        mov     eax, [ebp + T_CLASS]
        mov     ecx, [ebp + T_SLOTS]
        lea     ecx, [ecx + 4 * eax]
        movzx   eax, word ptr [_gARQueueLimits + 8 * eax + LIMIT_KEEP]
        test    esi, esi
        jnz     1f
        mov     dword ptr [ecx], 0
        mov     dword ptr [edx], 0
        jmp     .Ltrim_refill
1:      test    eax, eax
        jnz     2f
        mov     dword ptr [ecx], 0
        mov     [edx], edi
        jmp     .Ltrim_refill
2:      mov     [ecx], edi
        cmp     esi, eax
        ja      3f
        mov     dword ptr [edx], 0
        jmp     .Ltrim_refill
3:      mov     ebx, edi
4:      dec     eax
        jz      5f
        mov     ebx, [ebx]
        jmp     4b
5:      mov     eax, [ebx]
        mov     dword ptr [ebx], 0
        mov     [edx], eax
.Ltrim_refill:
        // An empty thread list takes the first refill[k] blocks of the shared list.
        mov     esi, [ebp + T_SLOTS]
        mov     ecx, [ebp + T_CLASS]
        cmp     dword ptr [esi + 4 * ecx], 0
        jne     .Ltrim_next
        movzx   ebx, word ptr [_gARQueueLimits + 8 * ecx + LIMIT_REFILL]
        test    ebx, ebx
        jz      .Ltrim_next
        mov     edx, [ebp + T_SHARED]
        call    TrimLockShared
        jc      .Ltrim_gave_up
        test    eax, eax
        jnz     1f
        mov     dword ptr [edx], 0
        jmp     .Ltrim_next
1:      mov     [esi + 4 * ecx], eax
        mov     edi, eax
2:      dec     ebx
        jz      3f
        cmp     dword ptr [edi], 0
        je      3f
        mov     edi, [edi]
        jmp     2b
3:      mov     eax, [edi]
        mov     dword ptr [edi], 0
        mov     [edx], eax
.Ltrim_next:
        add     dword ptr [ebp + T_SHARED], SHARED_QUEUE_STRIDE
        inc     dword ptr [ebp + T_CLASS]
        cmp     dword ptr [ebp + T_CLASS], SIZE_CLASS_MAX
        jbe     .Ltrim_class
        mov     eax, 1
        leave
        ret
.Ltrim_gave_up:
        xor     eax, eax
        leave
        ret

// RTSReturnThreadARQueues: edx = worker number.  Every non-empty thread list of the worker is
// put in front of the shared list of its class.  The worker's slots are left as they are.
// Clobbers eax, ecx, edx, esi, edi and the flags.
        .p2align 4
        .globl  _RTSReturnThreadARQueues
_RTSReturnThreadARQueues:
        cmp     dword ptr [_gWorkersStarting], 0
        jne     3f
        mov     esi, [_gWorkerTeb + 4 * edx]
        add     esi, TLS_SLOT_OFFSET(TLS_INDEX_AR_FIRST)
        mov     edx, offset SHQ_BASE
        mov     edi, SIZE_CLASS_COUNT
1:      mov     ecx, [esi]
        test    ecx, ecx
        jz      2f
        call    LockShared
4:      cmp     dword ptr [ecx], 0
        je      5f
        mov     ecx, [ecx]
        jmp     4b
5:      mov     [ecx], eax
        mov     eax, [esi]
        mov     [edx], eax
2:      add     esi, 4
        add     edx, SHARED_QUEUE_STRIDE
        dec     edi
        jnz     1b
3:      ret

        .p2align 4
        .globl  _RTSTrimQueuesEnd
_RTSTrimQueuesEnd:

// Never interrupted.
        RTS_CS_REGION _RTSTrimQueuesStart, _RTSTrimQueuesEnd, 0x80000308

// uint32_t RTSC_TrimThreadARQueues(uint32_t worker): the trim for callers of the C convention.
        .text
        .globl  _RTSC_TrimThreadARQueues
_RTSC_TrimThreadARQueues:
        push    ebx
        push    esi
        push    edi
        mov     edx, [esp + 16]
        call    _RTSTrimThreadARQueues
        pop     edi
        pop     esi
        pop     ebx
        ret
