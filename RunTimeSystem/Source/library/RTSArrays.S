// Block move, reversal of pushed arrays, and the dynamic arrays of compiled code.
// Heap blocks are 2^k-byte blocks of the calling worker's free list of class k; the elements
// start 4 bytes into the block.  Every routine keeps ebx, ebp and esp unless it says otherwise.
#include "RTSPrelude.inc"
#include "library/RTSArrayLayout.h"

// The most bytes a block of the largest class holds.
#define DA_MAX_BYTES 0x3FFFFFFC

// Not preempted, not interrupted (no clone needed), frame pointer not the caller's own, longer
// than the usual region.
#define ARRAY_REGION_FLAGS (REGION_LONG | REGION_NO_INTERRUPT | REGION_NO_SLICE | REGION_FRAME_UNTRUSTED)

        .text
        .p2align 4
_RTSArraysStart:
        RTS_EH_ENTRY _RTSArraysStart, _RTSPropagateException

// ---- internal helpers (not called by compiled code) -----------------------------------------

// ecx = class k: eax = a block of 2^k bytes.  Keeps every other register.
        .p2align 4
DaTakeClass:
        mov     eax, FREE_LIST_AT(ecx)
        test    eax, eax
        jz      1f
        push    edx
        mov     edx, [eax]
        mov     FREE_LIST_AT(ecx), edx
        pop     edx
        ret
1:      push    ebp
        push    ebx
        push    ecx
        push    edx
        push    esi
        push    edi
        call    dword ptr [_AllocateBuddyTable + ecx * 4]
        pop     edi
        pop     esi
        pop     edx
        pop     ecx
        pop     ebx
        pop     ebp
        ret

// eax = byte count (at most DA_MAX_BYTES): ecx = the class floor(log2(eax + 3)) + 1, eax = its
// block, edx = the block's capacity 2^k - 4.
DaTakeFor:
        lea     ecx, [eax + 3]
        bsr     ecx, ecx
        inc     ecx
        call    DaTakeClass
        mov     edx, 1
        shl     edx, cl
        sub     edx, DA_BLOCK_DATA
        ret

// Gives back the block whose elements start at eax and whose capacity is ecx.  Changes eax, ecx.
DaRelease:
        sub     eax, DA_BLOCK_DATA
        add     ecx, 3
        bsr     ecx, ecx
        push    edx
        mov     edx, FREE_LIST_AT_PLUS1(ecx)
        mov     [eax], edx
        mov     FREE_LIST_AT_PLUS1(ecx), eax
        pop     edx
        ret

// Releases the heap block that header edi owns, if any.  Changes eax, ecx.
DaReleaseOwned:
        mov     eax, [edi + DA_DATA]
        lea     ecx, [edi + DA_INLINE]
        cmp     eax, ecx
        je      1f
        mov     ecx, [edi + DA_CAPACITY]
        test    ecx, ecx
        jnz     DaRelease
1:      ret

// Forward copy of ecx bytes from esi to edi: above 16 bytes the destination is aligned first,
// then 32-bit words move.  Changes ecx, edx, esi, edi; the direction flag is clear.
MmForward:
        cld
        cmp     ecx, 16
        ja      1f
        rep     movsb
        ret
1:      test    edi, 1
        jz      2f
        movsb
        dec     ecx
2:      test    edi, 2
        jz      3f
        movsw
        sub     ecx, 2
3:      mov     edx, ecx
        shr     ecx, 2
        rep     movsd
        mov     ecx, edx
        and     ecx, 3
        rep     movsb
        ret

// Backward copy of the ecx bytes at esi to edi, from the last byte down, aligning the
// destination's end first.  Changes eax, ecx, edx, esi, edi; the direction flag is clear after.
MmBackward:
        std
        lea     esi, [esi + ecx - 1]
        lea     edi, [edi + ecx - 1]
        cmp     ecx, 16
        ja      1f
        rep     movsb
        cld
        ret
1:      mov     eax, edi
        and     eax, 3
        cmp     eax, 3
        je      2f
        movsb
        dec     ecx
        jmp     1b
2:      sub     esi, 3
        sub     edi, 3
        mov     edx, ecx
        shr     ecx, 2
        rep     movsd
        add     esi, 3
        add     edi, 3
        mov     ecx, edx
        and     ecx, 3
        rep     movsb
        cld
        ret

// ---- block move -----------------------------------------------------------------------------

// esi = source, edi = destination, ecx = byte count; correct for overlapping ranges.  When the
// source lies below an overlapping destination, the overlapping tail moves first, then the
// first d = destination - source bytes.
        .p2align 4
        .globl  _RTSMemoryMove
_RTSMemoryMove:
        cmp     esi, edi
        jae     MmForward
        lea     eax, [esi + ecx]
        cmp     eax, edi
        jbe     MmForward
        mov     edx, edi
        sub     edx, esi
        push    edx
        push    esi
        push    edi
        sub     ecx, edx
        add     esi, edx
        add     edi, edx
        cmp     edx, ecx
        jb      1f
        call    MmForward
        jmp     2f
1:      call    MmBackward
2:      pop     edi
        pop     esi
        pop     ecx
        jmp     MmForward

// ---- one-dimensional arrays -----------------------------------------------------------------

// edi = header: gives back its heap block; element routines are not called.
        .p2align 4
        .globl  _RTSDynamicArray1DDestroyN
_RTSDynamicArray1DDestroyN:
        test    edi, 3
        jnz     1f
        cmp     edi, REF_LOW_LIMIT
        jbe     1f
        cmp     edi, REF_HIGH_LIMIT
        jae     1f
        call    DaReleaseOwned
        mov     dword ptr [edi + DA_CAPACITY], 0
        ret
1:      SWITCH_TO_NATIVE_STACK_WITH_RECORD
        push    edi
        call    _RTSC_ArrayHeaderFailure

// edi = destination, esi = source, ecx = element size: bounds and a word copy of the elements.
        .p2align 4
        .globl  _RTSDynamicArray1DAssignN
_RTSDynamicArray1DAssignN:
        mov     eax, [esi + DA_UPPER]
        sub     eax, [esi + DA_LOWER]
        jle     .Lassign_empty
        mul     ecx
        jc      .Lassign_oom
        cmp     eax, DA_MAX_BYTES
        ja      .Lassign_oom
        mov     edx, [esi + DA_LOWER]
        mov     [edi + DA_LOWER], edx
        mov     edx, [esi + DA_UPPER]
        mov     [edi + DA_UPPER], edx
        lea     edx, [edi + DA_INLINE]
        cmp     [edi + DA_DATA], edx
        je      2f
        cmp     eax, [edi + DA_CAPACITY]
        ja      3f
        mov     [edi + DA_BYTES], eax
        jmp     .Lassign_copy
2:      cmp     eax, DA_INLINE_BYTES
        jbe     .Lassign_copy
3:      push    eax
        call    DaReleaseOwned
        mov     eax, [esp]
        call    DaTakeFor
        add     eax, DA_BLOCK_DATA
        mov     [edi + DA_DATA], eax
        mov     [edi + DA_CAPACITY], edx
        pop     eax
        mov     [edi + DA_BYTES], eax
.Lassign_copy:
        lea     ecx, [eax + 3]
        shr     ecx, 2
        mov     esi, [esi + DA_DATA]
        mov     edi, [edi + DA_DATA]
        cld
        rep     movsd
        ret
.Lassign_empty:
        mov     edx, [esi + DA_LOWER]
        mov     [edi + DA_LOWER], edx
        mov     edx, [esi + DA_UPPER]
        mov     [edi + DA_UPPER], edx
        call    DaReleaseOwned
        mov     dword ptr [edi + DA_CAPACITY], 0
        ret
.Lassign_oom:
        mov     eax, offset _RTSOutOfMemoryException
        jmp     _RTSRaiseArithmeticException

// Fixed element sizes.
.macro FIXED_RESIZE name, size
        .p2align 4
        .globl  _\name
_\name:
        mov     ecx, \size
        jmp     _RTSDynamicArray1DResizeN
.endm
        FIXED_RESIZE RTSDynamicArray1DResize1B, 1
        FIXED_RESIZE RTSDynamicArray1DResize2B, 2
        FIXED_RESIZE RTSDynamicArray1DResize1, 4
        FIXED_RESIZE RTSDynamicArray1DResize2, 8

        .p2align 4
        .globl  _RTSDynamicArray1DResizeNP1
_RTSDynamicArray1DResizeNP1:
        inc     eax

// edi = header, edx = new lower, eax = new upper (exclusive), ecx = element size.  Keeps the
// elements by index; new elements are not initialised.
#define RZ_N 0
#define RZ_LOWER 4
#define RZ_SIZE 8
#define RZ_BYTES 12
#define RZ_HEADER 16
#define RZ_BLOCK 20
#define RZ_CAPACITY 24
#define RZ_FRAME 28
        .globl  _RTSDynamicArray1DResizeN
_RTSDynamicArray1DResizeN:
        sub     eax, edx
        jl      .Lrz_bounds
        jz      .Lrz_empty
        sub     esp, RZ_FRAME
.Lrz_framed:
        mov     [esp + RZ_N], eax
        mov     [esp + RZ_LOWER], edx
        mov     [esp + RZ_SIZE], ecx
        mov     [esp + RZ_HEADER], edi
        mul     ecx
        jc      .Lrz_oom
        cmp     eax, DA_MAX_BYTES
        ja      .Lrz_oom
        mov     [esp + RZ_BYTES], eax
        mov     esi, eax
        mov     edx, [esp + RZ_LOWER]
        lea     ecx, [edi + DA_INLINE]
        cmp     edx, [edi + DA_LOWER]
        jne     .Lrz_rebound
        // The lower bound stays: only a block change moves anything.
        cmp     [edi + DA_DATA], ecx
        jne     1f
        cmp     esi, DA_INLINE_BYTES
        ja      .Lrz_grow
        jmp     .Lrz_done
1:      mov     eax, [edi + DA_CAPACITY]
        test    eax, eax
        jz      2f
        cmp     esi, eax
        ja      .Lrz_grow
        mov     [edi + DA_BYTES], esi
        jmp     .Lrz_done
2:      cmp     esi, DA_INLINE_BYTES
        ja      .Lrz_grow
        mov     [edi + DA_DATA], ecx
        jmp     .Lrz_done

// A new block for max(bytes, 48); the old inline elements or the old block's whole capacity
// move into it.
.Lrz_grow:
        call    .Lrz_take
        mov     edi, [esp + RZ_HEADER]
        lea     eax, [edi + DA_INLINE]
        mov     esi, [edi + DA_DATA]
        cmp     esi, eax
        jne     1f
        mov     ecx, [edi + DA_UPPER]
        sub     ecx, [edi + DA_LOWER]
        imul    ecx, [esp + RZ_SIZE]
        jmp     2f
1:      mov     ecx, [edi + DA_CAPACITY]
2:      mov     edi, [esp + RZ_BLOCK]
        call    MmForward
        jmp     .Lrz_replace

// The lower bound changes: the elements whose index lies in both ranges keep their index.
.Lrz_rebound:
        mov     eax, [edi + DA_DATA]
        cmp     eax, ecx
        je      .Lrz_inline_rebound
        mov     eax, [edi + DA_CAPACITY]
        test    eax, eax
        jz      .Lrz_rebound_new
        cmp     esi, eax
        ja      .Lrz_rebound_new
        cmp     esi, [edi + DA_BYTES]
        jae     .Lrz_rebound_in_place
        shr     eax, 1
        cmp     esi, eax
        jbe     .Lrz_rebound_new
.Lrz_rebound_in_place:
        mov     [edi + DA_BYTES], esi
        mov     eax, [edi + DA_DATA]
        call    .Lrz_move_kept
        jmp     .Lrz_done
.Lrz_inline_rebound:
        cmp     esi, DA_INLINE_BYTES
        ja      .Lrz_rebound_new
        mov     eax, ecx
        call    .Lrz_move_kept
        jmp     .Lrz_done
.Lrz_rebound_new:
        call    .Lrz_take
        mov     edi, [esp + RZ_HEADER]
        lea     ecx, [edi + DA_INLINE]
        cmp     [edi + DA_DATA], ecx
        je      1f
        cmp     dword ptr [edi + DA_CAPACITY], 0
        je      .Lrz_replace
1:      mov     eax, [esp + RZ_BLOCK]
        call    .Lrz_move_kept
.Lrz_replace:
        mov     edi, [esp + RZ_HEADER]
        call    DaReleaseOwned
        mov     eax, [esp + RZ_BLOCK]
        mov     [edi + DA_DATA], eax
        mov     eax, [esp + RZ_CAPACITY]
        mov     [edi + DA_CAPACITY], eax
        mov     eax, [esp + RZ_BYTES]
        mov     [edi + DA_BYTES], eax
.Lrz_done:
        mov     edi, [esp + RZ_HEADER]
        mov     eax, [esp + RZ_LOWER]
        mov     [edi + DA_LOWER], eax
        add     eax, [esp + RZ_N]
        mov     [edi + DA_UPPER], eax
        add     esp, RZ_FRAME
        ret
.Lrz_oom:
        add     esp, RZ_FRAME
        mov     eax, offset _RTSOutOfMemoryException
        jmp     _RTSRaiseArithmeticException
.Lrz_bounds:
        jmp     _RTSArrayBoundsError
.Lrz_empty:
        mov     [edi + DA_LOWER], edx
        mov     [edi + DA_UPPER], edx
        call    DaReleaseOwned
        mov     dword ptr [edi + DA_BYTES], 0
        mov     dword ptr [edi + DA_CAPACITY], 0
        ret

// Subroutines of the resize (one word deeper: the frame lies at esp + 4).
// A block for max(bytes, 48): its elements address and capacity into the frame.
.Lrz_take:
        mov     eax, [esp + 4 + RZ_BYTES]
        cmp     eax, DA_MIN_GROW_BYTES
        jae     1f
        mov     eax, DA_MIN_GROW_BYTES
1:      call    DaTakeFor
        add     eax, DA_BLOCK_DATA
        mov     [esp + 4 + RZ_BLOCK], eax
        mov     [esp + 4 + RZ_CAPACITY], edx
        ret
// Moves the kept elements from the header's storage into the storage whose element of the new
// lower bound is at eax.
.Lrz_move_kept:
        mov     edi, [esp + 4 + RZ_HEADER]
        mov     ecx, [edi + DA_LOWER]
        mov     edx, [esp + 4 + RZ_LOWER]
        cmp     ecx, edx
        jge     1f
        mov     ecx, edx
1:      mov     esi, [edi + DA_UPPER]
        mov     edx, [esp + 4 + RZ_LOWER]
        add     edx, [esp + 4 + RZ_N]
        cmp     esi, edx
        jle     2f
        mov     esi, edx
2:      sub     esi, ecx
        jle     3f
        // ecx = first kept index, esi = kept count.
        imul    esi, [esp + 4 + RZ_SIZE]
        mov     edx, ecx
        sub     edx, [esp + 4 + RZ_LOWER]
        imul    edx, [esp + 4 + RZ_SIZE]
        add     eax, edx
        sub     ecx, [edi + DA_LOWER]
        imul    ecx, [esp + 4 + RZ_SIZE]
        add     ecx, [edi + DA_DATA]
        mov     edi, eax
        xchg    ecx, esi
        jmp     _RTSMemoryMove
3:      ret

// ---- one-word-element arrays ----------------------------------------------------------------

// eax = upper bound: eax = the byte count 4 x (upper + 1 - lb), 0 when that is negative.
.macro W1D_BYTES lb, reg
.if \lb == 0
        inc     \reg
.endif
        test    \reg, \reg
        jg      .Lwb\@
        xor     \reg, \reg
.Lwb\@:
        shl     \reg, 2
.endm

.macro W1D_ROUTINES lb
        .p2align 4
        .globl  _RTSDynamicArray1W1DLowerBound\lb\()InitializeEmpty
_RTSDynamicArray1W1DLowerBound\lb\()InitializeEmpty:
        mov     dword ptr [edi + DW_UPPER], 0
        lea     eax, [edi + DW_INLINE]
        mov     [edi + DW_DATA], eax
        ret

        .p2align 4
        .globl  _RTSDynamicArray1W1DLowerBound\lb\()Destroy
_RTSDynamicArray1W1DLowerBound\lb\()Destroy:
        mov     eax, [edi + DW_DATA]
        lea     ecx, [edi + DW_INLINE]
        cmp     eax, ecx
        jne     W1DRelease
        ret

// edi = header, eax = new upper bound.
        .p2align 4
        .globl  _RTSDynamicArray1W1DLowerBound\lb\()Resize1
_RTSDynamicArray1W1DLowerBound\lb\()Resize1:
        cmp     eax, 0x0FFFFFFE
        jg      W1DTooLarge
        mov     esi, [edi + DW_UPPER]
        mov     [edi + DW_UPPER], eax
        W1D_BYTES \lb, eax
        W1D_BYTES \lb, esi
        jmp     W1DResize
.endm

        W1D_ROUTINES 0
        W1D_ROUTINES 1

// eax = new bytes, esi = old bytes, edi = header.
W1DResize:
        mov     edx, [edi + DW_DATA]
        lea     ecx, [edi + DW_INLINE]
        cmp     edx, ecx
        jne     2f
        cmp     eax, 4
        jbe     1f
        // Out of the inline word into a block of at least 64 bytes.
        cmp     eax, DW_MIN_BLOCK_BYTES
        jae     3f
        mov     eax, DW_MIN_BLOCK_BYTES
3:      call    DaTakeFor
        lea     ecx, [edx + DA_BLOCK_DATA]
        mov     [eax], ecx
        mov     ecx, [edi + DW_INLINE]
        mov     [eax + 4], ecx
        add     eax, 4
        mov     [edi + DW_DATA], eax
1:      ret
2:      mov     ecx, [edx - 4]
        cmp     eax, 4
        ja      4f
        // Back into the inline word.
        mov     eax, [edx]
        mov     [edi + DW_INLINE], eax
        lea     eax, [edi + DW_INLINE]
        mov     [edi + DW_DATA], eax
        mov     eax, edx
        jmp     W1DRelease
4:      lea     edx, [ecx - 4]
        cmp     eax, edx
        ja      5f
        lea     edx, [eax + eax * 2]
        cmp     edx, ecx
        jae     1b
        cmp     ecx, 64
        jbe     1b
5:      // A block of the class the count needs (at least 64 bytes); the remaining elements move.
        push    esi
        push    eax
        cmp     eax, DW_MIN_BLOCK_BYTES
        jae     6f
        mov     eax, DW_MIN_BLOCK_BYTES
6:      call    DaTakeFor
        lea     ecx, [edx + DA_BLOCK_DATA]
        mov     [eax], ecx
        pop     ecx
        pop     esi
        cmp     ecx, esi
        jbe     7f
        mov     ecx, esi
7:      push    edi
        lea     edx, [eax + 4]
        push    edx
        mov     esi, [edi + DW_DATA]
        mov     edi, edx
        push    esi
        call    MmForward
        pop     eax
        pop     edx
        pop     edi
        mov     [edi + DW_DATA], edx
// Gives back the block whose data is at eax; its class comes from the size word in front.
W1DRelease:
        sub     eax, 4
        mov     ecx, [eax]
        dec     ecx
        bsr     ecx, ecx
        cmp     ecx, 2
        jae     1f
        mov     ecx, 2
1:      mov     edx, FREE_LIST_AT_PLUS1(ecx)
        mov     [eax], edx
        mov     FREE_LIST_AT_PLUS1(ecx), eax
        ret
W1DTooLarge:
        mov     eax, offset _RTSOutOfMemoryException
        jmp     _RTSRaiseArithmeticException
_RTSArraysUnbrokenEnd:
// The block changes, copies and moves above are never interrupted part-way: they update the
// worker's free lists and leave headers half-written while they run.
        RTS_CS_REGION _RTSArraysStart, _RTSArraysUnbrokenEnd, ARRAY_REGION_FLAGS

// ---- resize through the element routines ----------------------------------------------------

// The frame of the initialising resize, below its return address.  Element routines are
// compiled code: only ebx and ebp survive them, so everything lives here.
#define RI_SIZE 0
#define RI_LOWER 4          /* new bounds */
#define RI_UPPER 8
#define RI_N 12
#define RI_BYTES 16
#define RI_OLD_LOWER 20
#define RI_OLD_N 24         /* elements the old block holds; 0 without a block */
#define RI_OLD_DATA 28
#define RI_OLD_CAPACITY 32  /* 0 without a block */
#define RI_NEW_DATA 36
#define RI_NEW_CAPACITY 40
#define RI_ELEMENTS 44
#define RI_HEADER 48
#define RI_KEPT_FIRST 52    /* first kept index */
#define RI_KEPT_COUNT 56
#define RI_PTR 60           /* loop state of the element runs */
#define RI_SRC 64
#define RI_COUNT 68
#define RI_ROUTINE 72
#define RI_STEP 76
#define RI_FRAME 80
// The element runs are one call deeper.
#define RI(x) [esp + 4 + x]

// Runs the element routine at offset eax of the descriptor over ecx elements from esi, each
// call with the element's address and the number still to do.
.Lri_each:
        RTS_EH_ENTRY .Lri_each, _RTSArrayElementRunEH
        mov     RI(RI_ROUTINE), eax
        mov     RI(RI_PTR), esi
        mov     RI(RI_COUNT), ecx
1:      mov     ecx, RI(RI_COUNT)
        test    ecx, ecx
        jle     2f
        mov     eax, RI(RI_ELEMENTS)
        add     eax, RI(RI_ROUTINE)
        mov     eax, [eax]
        mov     edx, RI(RI_PTR)
        push    ecx
        push    ecx
        push    ecx
        push    edx
        mov     ecx, ebp
        call    eax
        HANDLER_MARKER
        add     esp, 16
        mov     eax, RI(RI_SIZE)
        add     RI(RI_PTR), eax
        dec     dword ptr RI(RI_COUNT)
        jmp     1b
2:      ret

// Copies ecx elements from esi to edi with the copy routine, stepping by eax bytes.
.Lri_copy:
        mov     RI(RI_STEP), eax
        mov     RI(RI_SRC), esi
        mov     RI(RI_PTR), edi
        mov     RI(RI_COUNT), ecx
1:      mov     ecx, RI(RI_COUNT)
        test    ecx, ecx
        jle     2f
        mov     eax, RI(RI_ELEMENTS)
        mov     eax, [eax + ED_COPY]
        push    eax
        push    ecx
        push    dword ptr [esp + 8 + 4 + RI_SRC]
        push    dword ptr [esp + 12 + 4 + RI_PTR]
        call    eax
        HANDLER_MARKER
        add     esp, 16
        mov     eax, RI(RI_STEP)
        add     RI(RI_SRC), eax
        add     RI(RI_PTR), eax
        dec     dword ptr RI(RI_COUNT)
        jmp     1b
2:      ret

// Destroys and initialises again the slots [eax, ecx) of the old block (ecx <= eax: none).
.macro RENEW
        sub     ecx, eax
        jle     .Lrn\@
        imul    eax, [esp + RI_SIZE]
        add     eax, [esp + RI_OLD_DATA]
        mov     [esp + RI_SRC], eax
        mov     [esp + RI_STEP], ecx
        mov     esi, eax
        mov     eax, ED_DESTROY
        call    .Lri_each
        mov     esi, [esp + RI_SRC]
        mov     ecx, [esp + RI_STEP]
        mov     eax, ED_INITIALIZE
        call    .Lri_each
.Lrn\@:
.endm

        .p2align 4
_RTSArrayElementRunsEnd:
        RTS_EH_ENTRY _RTSArrayElementRunsEnd, _RTSPropagateException
        .globl  _RTSDynamicArray1DResizeNInitializeP1
_RTSDynamicArray1DResizeNInitializeP1:
        inc     eax

// edi = header, edx = new lower, eax = new upper (exclusive), ecx = element size.  A delay-abort
// region: an abort that arrives meanwhile is delivered when the resize is over, and every way
// out, an exception from an element routine included, closes the region.
        .globl  _RTSDynamicArray1DResizeNInitialize
_RTSDynamicArray1DResizeNInitialize:
        DELAY_ABORT_ENTER
        sub     esp, RI_FRAME
.Lri_framed:
        RTS_EH_ENTRY .Lri_framed, _RTSArrayFrameEH
        mov     [esp + RI_SIZE], ecx
        mov     [esp + RI_LOWER], edx
        mov     [esp + RI_UPPER], eax
        mov     [esp + RI_HEADER], edi
        mov     esi, [edi + DA_ELEMENTS]
        mov     [esp + RI_ELEMENTS], esi
        mov     esi, [edi + DA_LOWER]
        mov     [esp + RI_OLD_LOWER], esi
        xor     esi, esi
        mov     [esp + RI_OLD_N], esi
        mov     [esp + RI_OLD_CAPACITY], esi
        mov     esi, [edi + DA_DATA]
        mov     [esp + RI_OLD_DATA], esi
        lea     eax, [edi + DA_INLINE]
        cmp     esi, eax
        je      1f
        mov     eax, [edi + DA_CAPACITY]
        test    eax, eax
        jz      1f
        mov     [esp + RI_OLD_CAPACITY], eax
        test    ecx, ecx
        jz      1f
        mov     eax, [edi + DA_BYTES]
        xor     edx, edx
        div     ecx
        mov     [esp + RI_OLD_N], eax
1:      mov     eax, [esp + RI_UPPER]
        sub     eax, [esp + RI_LOWER]
        jle     .Lri_empty
        mov     [esp + RI_N], eax
        mul     dword ptr [esp + RI_SIZE]
        jc      .Lri_oom
        cmp     eax, DA_MAX_BYTES
        ja      .Lri_oom
        mov     [esp + RI_BYTES], eax
        // Kept indexes: [max(old lower, new lower), min(old lower + old count, new upper)).
        mov     eax, [esp + RI_OLD_LOWER]
        mov     ecx, [esp + RI_LOWER]
        cmp     eax, ecx
        jge     2f
        mov     eax, ecx
2:      mov     [esp + RI_KEPT_FIRST], eax
        mov     ecx, [esp + RI_OLD_LOWER]
        add     ecx, [esp + RI_OLD_N]
        mov     edx, [esp + RI_UPPER]
        cmp     ecx, edx
        jle     3f
        mov     ecx, edx
3:      sub     ecx, eax
        jge     4f
        xor     ecx, ecx
4:      mov     [esp + RI_KEPT_COUNT], ecx
        // A new block when the count outgrows the capacity, or shrinks to half of it or less.
        mov     eax, [esp + RI_BYTES]
        mov     ecx, [esp + RI_OLD_CAPACITY]
        cmp     eax, ecx
        ja      .Lri_new_block
        mov     edx, [edi + DA_BYTES]
        cmp     eax, edx
        jae     .Lri_same_block
        shr     ecx, 1
        cmp     eax, ecx
        ja      .Lri_same_block

.Lri_new_block:
        call    DaTakeFor
        add     eax, DA_BLOCK_DATA
        mov     [esp + RI_NEW_DATA], eax
        mov     [esp + RI_NEW_CAPACITY], edx
        mov     esi, eax
        mov     ecx, [esp + RI_N]
        mov     eax, ED_INITIALIZE
        call    .Lri_each
        mov     ecx, [esp + RI_KEPT_COUNT]
        test    ecx, ecx
        jz      1f
        mov     eax, [esp + RI_KEPT_FIRST]
        mov     esi, eax
        sub     esi, [esp + RI_OLD_LOWER]
        imul    esi, [esp + RI_SIZE]
        add     esi, [esp + RI_OLD_DATA]
        mov     edi, eax
        sub     edi, [esp + RI_LOWER]
        imul    edi, [esp + RI_SIZE]
        add     edi, [esp + RI_NEW_DATA]
        mov     eax, [esp + RI_SIZE]
        call    .Lri_copy
1:      mov     esi, [esp + RI_OLD_DATA]
        mov     ecx, [esp + RI_OLD_N]
        mov     eax, ED_DESTROY
        call    .Lri_each
        mov     edi, [esp + RI_HEADER]
        mov     ecx, [esp + RI_OLD_CAPACITY]
        test    ecx, ecx
        jz      2f
        mov     eax, [esp + RI_OLD_DATA]
        call    DaRelease
2:      mov     eax, [esp + RI_NEW_DATA]
        mov     [edi + DA_DATA], eax
        mov     eax, [esp + RI_NEW_CAPACITY]
        mov     [edi + DA_CAPACITY], eax
        jmp     .Lri_finish

.Lri_same_block:
        // New slots beyond the old count are initialised first.
        mov     ecx, [esp + RI_N]
        sub     ecx, [esp + RI_OLD_N]
        jle     1f
        mov     esi, [esp + RI_OLD_N]
        imul    esi, [esp + RI_SIZE]
        add     esi, [esp + RI_OLD_DATA]
        mov     eax, ED_INITIALIZE
        call    .Lri_each
1:      mov     eax, [esp + RI_OLD_LOWER]
        sub     eax, [esp + RI_LOWER]
        jz      .Lri_trim
        // Shift the kept elements by (old lower - new lower) slots; the copies run from the far
        // end so that no source is overwritten before it is copied.
        mov     ecx, [esp + RI_KEPT_COUNT]
        test    ecx, ecx
        jz      3f
        mov     eax, [esp + RI_KEPT_FIRST]
        mov     esi, eax
        sub     esi, [esp + RI_OLD_LOWER]
        imul    esi, [esp + RI_SIZE]
        add     esi, [esp + RI_OLD_DATA]
        mov     edi, eax
        sub     edi, [esp + RI_LOWER]
        imul    edi, [esp + RI_SIZE]
        add     edi, [esp + RI_OLD_DATA]
        mov     eax, [esp + RI_SIZE]
        cmp     edi, esi
        jb      2f
        lea     edx, [ecx - 1]
        imul    edx, eax
        add     esi, edx
        add     edi, edx
        neg     eax
2:      call    .Lri_copy
3:      // Slots of the new range below min(old count, n) that are no copy destination held an
        // old element or a stale copy: destroy and initialise them again.
        mov     edx, [esp + RI_OLD_N]
        cmp     edx, [esp + RI_N]
        jle     4f
        mov     edx, [esp + RI_N]
4:      mov     [esp + RI_NEW_DATA], edx
        mov     ecx, [esp + RI_KEPT_COUNT]
        test    ecx, ecx
        jnz     5f
        xor     eax, eax
        mov     ecx, edx
        RENEW
        jmp     .Lri_trim
5:      mov     ecx, [esp + RI_KEPT_FIRST]
        sub     ecx, [esp + RI_LOWER]
        mov     [esp + RI_NEW_CAPACITY], ecx
        cmp     ecx, edx
        jle     6f
        mov     ecx, edx
6:      xor     eax, eax
        RENEW
        mov     eax, [esp + RI_NEW_CAPACITY]
        add     eax, [esp + RI_KEPT_COUNT]
        mov     ecx, [esp + RI_NEW_DATA]
        RENEW
.Lri_trim:
        // Old slots beyond the new range.
        mov     ecx, [esp + RI_OLD_N]
        sub     ecx, [esp + RI_N]
        jle     1f
        mov     esi, [esp + RI_N]
        imul    esi, [esp + RI_SIZE]
        add     esi, [esp + RI_OLD_DATA]
        mov     eax, ED_DESTROY
        call    .Lri_each
1:      mov     edi, [esp + RI_HEADER]
.Lri_finish:
        mov     eax, [esp + RI_BYTES]
        mov     [edi + DA_BYTES], eax
        mov     eax, [esp + RI_LOWER]
        mov     [edi + DA_LOWER], eax
        mov     eax, [esp + RI_UPPER]
        mov     [edi + DA_UPPER], eax
.Lri_leave:
        add     esp, RI_FRAME
        jmp     _RTSExitDelayAbortRegion

// No elements: the old ones are destroyed and the block goes back.
.Lri_empty:
        mov     ecx, [esp + RI_OLD_CAPACITY]
        test    ecx, ecx
        jz      1f
        mov     esi, [esp + RI_OLD_DATA]
        mov     ecx, [esp + RI_OLD_N]
        mov     eax, ED_DESTROY
        call    .Lri_each
        mov     eax, [esp + RI_OLD_DATA]
        mov     ecx, [esp + RI_OLD_CAPACITY]
        call    DaRelease
        mov     edi, [esp + RI_HEADER]
        mov     dword ptr [edi + DA_BYTES], 0
        mov     dword ptr [edi + DA_CAPACITY], 0
1:      mov     edi, [esp + RI_HEADER]
        mov     eax, [esp + RI_LOWER]
        mov     [edi + DA_LOWER], eax
        mov     eax, [esp + RI_UPPER]
        mov     [edi + DA_UPPER], eax
        jmp     .Lri_leave

// Out Of Memory: the region closes first, then the exception is raised at the caller.
.Lri_oom:
        add     esp, RI_FRAME
        DELAY_ABORT_LEAVE
        mov     eax, offset _RTSOutOfMemoryException
        jmp     _RTSRaiseArithmeticException
_RTSDynamicArray1DResizeNInitializeEnd:
        RTS_EH_ENTRY _RTSDynamicArray1DResizeNInitializeEnd, _RTSPropagateException

// Exception handlers of the element calls: the frame (and the subroutine return addresses)
// go, the region closes, and the exception goes on from the caller's return address.  The
// raise took a handler level, so closing the region cannot borrow here.
        .p2align 4
_RTSArrayElementRunEH:
        add     esp, 16 + 4 + RI_FRAME
        sub     dword ptr [ebx + GR_ABORT_WORD], DELAY_ABORT_UNIT
        jmp     _RTSPropagateException
_RTSArrayFrameEH:
        add     esp, RI_FRAME
        sub     dword ptr [ebx + GR_ABORT_WORD], DELAY_ABORT_UNIT
        jmp     _RTSPropagateException

// ---- reversal of arrays pushed on the stack -------------------------------------------------

// Swaps the words at esi and edi inwards until they meet.  Changes eax, ecx, esi, edi.
.macro SWAP_WORDS_INWARDS
1:      cmp     esi, edi
        jae     2f
        mov     eax, [esi]
        mov     ecx, [edi]
        mov     [esi], ecx
        mov     [edi], eax
        add     esi, 4
        sub     edi, 4
        jmp     1b
2:
.endm

        .p2align 4
        .globl  _RTSReverseArrayTOS4
_RTSReverseArrayTOS4:
        lea     esi, [esp + 4]
        lea     edi, [esp + 4 * ecx]
        SWAP_WORDS_INWARDS
        ret

        .p2align 4
        .globl  _RTSReverseArrayTOS8
_RTSReverseArrayTOS8:
        lea     esi, [esp + 4]
        lea     edi, [esp + 8 * ecx - 4]
1:      cmp     esi, edi
        jae     2f
        mov     eax, [esi]
        mov     edx, [edi]
        mov     [esi], edx
        mov     [edi], eax
        mov     eax, [esi + 4]
        mov     edx, [edi + 4]
        mov     [esi + 4], edx
        mov     [edi + 4], eax
        add     esi, 8
        sub     edi, 8
        jmp     1b
2:      ret

// ecx elements of edx bytes each (a multiple of 4).
        .p2align 4
        .globl  _RTSReverseArrayTOSN
_RTSReverseArrayTOSN:
        push    ebp
.Lrev_n_saved:
        lea     esi, [esp + 8]
        lea     eax, [ecx - 1]
        imul    eax, edx
        lea     edi, [esi + eax]
        shr     edx, 2
1:      cmp     esi, edi
        jae     3f
        mov     ebp, edx
2:      mov     eax, [esi]
        mov     ecx, [edi]
        mov     [esi], ecx
        mov     [edi], eax
        add     esi, 4
        add     edi, 4
        dec     ebp
        jnz     2b
        lea     eax, [edx * 8]
        sub     edi, eax
        jmp     1b
3:      pop     ebp
.Lrev_n_restored:
        ret
        RTS_EH_ENTRY .Lrev_n_saved, _RTSPopNGotoEH101
        RTS_EH_ENTRY .Lrev_n_restored, _RTSPropagateException

// The last step of the packing reversals: edi = the start of the packed run, which becomes the
// stack top under the return address.  Until the return address is back on the stack the
// stack pointer lies above a live word, so the stretch is a region with a clone.
.macro PACKED_RETURN clone
        pop     eax
        mov     esp, edi
        push    eax
        CLONE_RET \clone
.endm

// ecx >= 1 elements pushed one per word, each in its word's low \bytes bytes: reversed, then
// packed from the new stack top, first element lowest, in ceil(ecx x \bytes / 4) words.
.macro PACKING_REVERSAL name, bytes
        .p2align 4
        .globl  _\name
_\name:
        mov     edx, ecx
        lea     esi, [esp + 4]
        lea     edi, [esp + 4 * ecx]
        SWAP_WORDS_INWARDS
        lea     ecx, [edx * \bytes + 3]
        shr     ecx, 2
        shl     ecx, 2
        lea     edi, [esp + 4 * edx + 4]
        sub     edi, ecx
        mov     ecx, edx
1:      dec     ecx
.if \bytes == 1
        mov     al, [esp + 4 * ecx + 4]
        mov     [edi + ecx], al
.else
        mov     ax, [esp + 4 * ecx + 4]
        mov     [edi + 2 * ecx], ax
.endif
        test    ecx, ecx
        jnz     1b
        .globl  _\name\()Packed
_\name\()Packed:
        PACKED_RETURN 0
_\name\()PackedEnd:
        CLONE_AREA_SECTION
_CLONE_\name\()Packed:
        PACKED_RETURN 1
        .text
        CLONE_REGION_PAIR _\name\()Packed, _\name\()PackedEnd, _CLONE_\name\()Packed, REGION_FLAGS_TRANSACTION
.endm

        PACKING_REVERSAL RTSReverseArrayTOS1, 1
        PACKING_REVERSAL RTSReverseArrayTOS2, 2

// ---- headers without storage changes -------------------------------------------------------

// edi = header, ecx = lower, edx = upper, esi = ArrayElementDescriptor.
        .p2align 4
        .globl  _RTSDynamicArray1DInitializeEmpty
_RTSDynamicArray1DInitializeEmpty:
        mov     [edi + DA_LOWER], ecx
        mov     [edi + DA_UPPER], edx
        mov     dword ptr [edi + DA_BYTES], 0
        mov     dword ptr [edi + DA_CAPACITY], 0
        mov     [edi + DA_ELEMENTS], esi
        ret

// edi = destination, esi = source: the destination takes over the source's array.
        .p2align 4
        .globl  _RTSDynamicArray1DMoveN
_RTSDynamicArray1DMoveN:
        mov     ecx, DA_HEADER_SIZE / 4
        xor     edx, edx
1:      mov     eax, [esi + edx]
        mov     [edi + edx], eax
        add     edx, 4
        dec     ecx
        jnz     1b
        lea     eax, [esi + DA_INLINE]
        cmp     [esi + DA_DATA], eax
        jne     2f
        lea     eax, [edi + DA_INLINE]
        mov     [edi + DA_DATA], eax
2:      mov     dword ptr [esi + DA_CAPACITY], 0
        ret

_RTSArraysEnd:
