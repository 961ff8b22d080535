// Pool and chunk routines of compiled code.  ebx = current grain.  Each runs its work in a
// delay-abort region and its ordinary functions on the worker's native stack; initialisers and
// finalisers run on the grain's side, never on the native stack, since they may block.
// ecx, edx, esi and edi are kept across the ordinary functions; eax is not.
#include "RTSPrelude.inc"

// The word at the saved grain stack pointer is the current activation record, so that a
// report from the ordinary function finds the grain's frames.
.macro TO_NATIVE
        SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    ecx
        push    edx
.endm
.macro FROM_NATIVE
        pop     edx
        pop     ecx
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
.endm

// Requests that no block can hold go to the storage-allocation stop with eax = the class that
// they would need.  \limit is the largest size whose class is at most 30.
.macro SIZE_CHECK limit, header
        cmp     eax, \limit
        jbe     .Lsc_ok\@
        add     eax, \header - 1
        jc      .Lsc_huge\@
        bsr     eax, eax
        inc     eax
        jmp     _RTSStorageAllocationFailure
.Lsc_huge\@:
        mov     eax, 33
        jmp     _RTSStorageAllocationFailure
.Lsc_ok\@:
.endm

// A pool that compiled code hands over must be live; a released one has lost its self word.
// The stack is as at entry when the stop is entered.
.macro LIVE_POOL reg
        cmp     \reg, offset _gGeneralPool
        je      .Llp_ok\@
        push    ecx
        push    esi
        lea     ecx, [\reg - CHUNK_HEADER_SIZE]
        test    ecx, CHUNK_ALIGN - 1
        jnz     .Llp_bad\@
        DYNAMIC_TEST \reg, ecx, esi
        jnz     .Llp_bad\@
        cmp     [\reg], \reg
        jne     .Llp_bad\@
        pop     esi
        pop     ecx
        jmp     .Llp_ok\@
.Llp_bad\@:
        pop     esi
        pop     ecx
        jmp     _RTSNondynamicReferenceStop
.Llp_ok\@:
.endm

// The reference checks on eax.  \header: 4 for pools and plain chunks, 16 for tagged chunks;
// \pool: 1 when eax is a pool.  Memory is read only once the address is known to hold
// dynamic data.  The stack is as at entry when a stop is entered.
.macro REFERENCE_CHECKS header, pool
        cmp     eax, dword ptr [_gLoadedCodeStart]
        jb      .Lrc_notcode\@
        cmp     eax, dword ptr [_gLoadedCodeEnd]
        jb      _RTSNondynamicReferenceStop
.Lrc_notcode\@:
        cmp     eax, REF_LOW_LIMIT
        ja      .Lrc_notlow\@
        test    eax, eax
        jz      _RTSVoidReferenceStop
        cmp     eax, REF_UNINITIALISED
        je      _RTSUninitializedReferenceStop
        jmp     _RTSBadReferenceStop
.Lrc_notlow\@:
        cmp     eax, REF_HIGH_LIMIT
        jae     _RTSHighReferenceStop
        push    ecx
        push    edx
        lea     ecx, [eax - \header]
        test    ecx, CHUNK_ALIGN - 1
        jnz     .Lrc_bad\@
.if \pool
        cmp     eax, offset _gGeneralPool
        je      .Lrc_static\@
        DYNAMIC_TEST eax, ecx, edx
        jnz     .Lrc_nondyn\@
.Lrc_static\@:
        cmp     [eax], eax
        jne     .Lrc_nondyn\@
.else
        push    eax
        DYNAMIC_TEST eax, ecx, edx
        jnz     .Lrc_chunk_nondyn\@
        mov     ecx, [eax - \header]
        test    ecx, CHUNK_FREE_BIT
        jnz     .Lrc_chunk_nondyn\@
        cmp     ecx, offset _gGeneralPool
        je      .Lrc_chunk_ok\@
        lea     edx, [ecx - CHUNK_HEADER_SIZE]
        test    edx, CHUNK_ALIGN - 1
        jnz     .Lrc_chunk_nondyn\@
        mov     eax, ecx
        DYNAMIC_TEST eax, ecx, edx
        jnz     .Lrc_chunk_nondyn\@
        cmp     [eax], eax
        jne     .Lrc_chunk_nondyn\@
.Lrc_chunk_ok\@:
        pop     eax
        jmp     .Lrc_ok\@
.Lrc_chunk_nondyn\@:
        pop     eax
        jmp     .Lrc_nondyn\@
.endif
.Lrc_ok\@:
        pop     edx
        pop     ecx
        jmp     .Lrc_done\@
.Lrc_nondyn\@:
        pop     edx
        pop     ecx
        jmp     _RTSNondynamicReferenceStop
.Lrc_bad\@:
        pop     edx
        pop     ecx
        jmp     _RTSBadReferenceStop
.Lrc_done\@:
.endm

        .text

// eax = initial size, edi = result cell.
        .globl  _RTSNewPool
_RTSNewPool:
        SIZE_CHECK 0x3FFFFFFC, CHUNK_HEADER_SIZE
        push    edx
        mov     edx, [ebx + GR_POOL]
        LIVE_POOL edx
        pop     edx
        DELAY_ABORT_ENTER
        TO_NATIVE
        push    dword ptr [ebx + GR_POOL]
        push    eax
        call    _RTSC_NewPool
        add     esp, 8
        FROM_NATIVE
        mov     [edi], eax
        DELAY_ABORT_RETURN

// Plain chunk from the pool in edx; \init: 1 when esi is an initialiser.
.macro CHUNK_NEW init
        SIZE_CHECK 0x3FFFFFFC, CHUNK_HEADER_SIZE
        LIVE_POOL edx
        DELAY_ABORT_ENTER
        TO_NATIVE
        push    edx
        push    eax
        call    _RTSC_PoolNew
        add     esp, 8
        FROM_NATIVE
        mov     [edi], eax
.if \init
        push    edi
        push    eax
        mov     edi, eax
        call    esi
        HANDLER_MARKER
        pop     eax
        pop     edi
.endif
        DELAY_ABORT_RETURN
.endm

// eax = size, edi = result cell.
        .globl  _RTSChunkNew
_RTSChunkNew:
        push    edx
        mov     edx, [ebx + GR_POOL]
        call    .Lchunk_new_plain
        pop     edx
        ret
.Lchunk_new_plain:
        CHUNK_NEW 0

// eax = size, edx = pool, edi = result cell.
        .globl  _RTSChunkNewFromPool
_RTSChunkNewFromPool:
        CHUNK_NEW 0

// eax = size, esi = initialiser, edi = result cell.
        .globl  _RTSChunkNewInitialize
_RTSChunkNewInitialize:
        push    edx
        mov     edx, [ebx + GR_POOL]
        call    .Lchunk_new_init
        pop     edx
        ret
.Lchunk_new_init:
        CHUNK_NEW 1

// eax = size, edx = pool, esi = initialiser, edi = result cell.
        .globl  _RTSChunkNewInitializeFromPool
_RTSChunkNewInitializeFromPool:
        CHUNK_NEW 1

// Tagged chunk from the pool in edx, ecx = finaliser, esi = initialiser; the initialiser runs
// with edi = chunk (also pushed), then the result cell gets the chunk.
.macro CHUNK_NEW_TAGGED
        SIZE_CHECK 0x3FFFFFF0, TAGGED_HEADER_SIZE
        LIVE_POOL edx
        DELAY_ABORT_ENTER
        TO_NATIVE
        push    edx
        push    ecx
        push    eax
        call    _RTSC_PoolNew16
        add     esp, 12
        FROM_NATIVE
        push    edi
        push    eax
        mov     edi, eax
        call    esi
        HANDLER_MARKER
        pop     eax
        pop     edi
        mov     [edi], eax
        DELAY_ABORT_RETURN
.endm

// eax = size, ecx = finaliser, esi = initialiser, edi = result cell.
        .globl  _RTSChunkNewTagged
_RTSChunkNewTagged:
        push    edx
        mov     edx, [ebx + GR_POOL]
        call    .Lchunk_new_tagged
        pop     edx
        ret
.Lchunk_new_tagged:
        CHUNK_NEW_TAGGED

// eax = size, ecx = finaliser, edx = pool, esi = initialiser, edi = result cell.
        .globl  _RTSChunkNewTaggedFromPool
_RTSChunkNewTaggedFromPool:
        CHUNK_NEW_TAGGED

// eax = chunk, ecx = size, edi = reference cell.
        .globl  _RTSChunkFree
_RTSChunkFree:
        mov     dword ptr [edi], 0
        DELAY_ABORT_ENTER
        TO_NATIVE
        push    ecx
        push    eax
        call    _RTSC_PoolFree
        add     esp, 8
        FROM_NATIVE
        DELAY_ABORT_RETURN

// eax = chunk, ecx = size, edi = reference cell.  A chunk that is already free gets no
// finaliser call (its header words are free-list links by then); the free reports it.
        .globl  _RTSChunkFreeTagged
_RTSChunkFreeTagged:
        mov     dword ptr [edi], 0
        DELAY_ABORT_ENTER
        test    dword ptr [eax - TAGGED_HEADER_SIZE], CHUNK_FREE_BIT
        jnz     1f
        push    ecx
        push    eax
        call    dword ptr [eax - TAGGED_HEADER_SIZE + TAGGED_FINALISER]
        HANDLER_MARKER
        pop     eax
        pop     ecx
1:
        TO_NATIVE
        push    ecx
        push    eax
        call    _RTSC_PoolFree16
        add     esp, 8
        FROM_NATIVE
        DELAY_ABORT_RETURN

        .globl  _RTSChunkFreeDebug
_RTSChunkFreeDebug:
        REFERENCE_CHECKS CHUNK_HEADER_SIZE, 0
        jmp     _RTSChunkFree

        .globl  _RTSChunkFreeTaggedDebug
_RTSChunkFreeTaggedDebug:
        REFERENCE_CHECKS TAGGED_HEADER_SIZE, 0
        jmp     _RTSChunkFreeTagged

// eax = pool, edi = reference cell.
        .globl  _RTSReleasePoolDebug
_RTSReleasePoolDebug:
        REFERENCE_CHECKS CHUNK_HEADER_SIZE, 1
        cmp     eax, offset _gGeneralPool
        je      _RTSNondynamicReferenceStop
        jmp     _RTSReleasePool

        .globl  _RTSReleasePool
_RTSReleasePool:
        REFERENCE_CHECKS CHUNK_HEADER_SIZE, 1
        DELAY_ABORT_ENTER
        cmp     eax, offset _gGeneralPool
        je      .Lrp_release
        mov     dword ptr [edi], 0
        lea     ecx, [eax + POOL_RING_NEXT]
        cmp     [ecx], ecx
        je      .Lrp_release
        // A 256-byte block from the thread's list serves the finalisers as their stack.
        push    edx
        mov     edx, eax
        mov     eax, FREE_LIST(8)
        test    eax, eax
        jz      .Lrp_refill
        mov     ecx, [eax]
        mov     FREE_LIST(8), ecx
        jmp     .Lrp_have_stack
.Lrp_refill:
        call    _RTSAllocateBuddy109
.Lrp_have_stack:
        mov     [eax], esp
        lea     esp, [eax + 256]
        push    eax
        push    edx
        // Each chunk leaves the ring before its finaliser runs, so that a finaliser may free
        // any chunk of the pool; the walk always starts again at the ring's head.
.Lrp_next:
        mov     edx, [esp]
        lea     ecx, [edx + POOL_RING_NEXT]
        mov     eax, [ecx]
        cmp     eax, ecx
        je      .Lrp_walked
        mov     edx, [eax]
        mov     [ecx], edx
        mov     [edx + 4], ecx
        mov     [eax], eax
        mov     [eax + 4], eax
        mov     ecx, [eax + TAGGED_FINALISER - TAGGED_RING_NEXT]
        add     eax, TAGGED_HEADER_SIZE - TAGGED_RING_NEXT
        call    ecx
        HANDLER_MARKER
        jmp     .Lrp_next
.Lrp_walked:
        pop     eax
        pop     ecx
        mov     esp, [ecx]
        mov     edx, FREE_LIST(8)
        mov     [ecx], edx
        mov     FREE_LIST(8), ecx
        pop     edx
.Lrp_release:
        TO_NATIVE
        push    eax
        call    _RTSC_ReleasePool
        add     esp, 4
        FROM_NATIVE
        DELAY_ABORT_RETURN


        .data
        .p2align 5
        .long   0
        .globl  _gGeneralPool
_gGeneralPool:
        .space  POOL_RECORD_SIZE

// A foreign function handed a pool that is not live.  The foreign call left the grain's frame
// pointer, the argument count and the return point into compiled code at the saved grain
// stack pointer: the stop reports from that return point.
        .text
        .globl  _RTSFFNondynamicReference
_RTSFFNondynamicReference:
        mov     esp, TOS
        pop     ebp
        pop     ecx
        mov     ebx, GCB
        jmp     _RTSNondynamicReferenceStop
