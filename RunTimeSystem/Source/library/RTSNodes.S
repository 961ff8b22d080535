// Hypergraph nodes for compiled code: exact pool blocks, the reference checks of the freeing
// routine and its destroyed-value fill, and the 32-bit float fields.  ebx = current grain.
#include "RTSPrelude.inc"



// Node words the routines rely on.
#define NODE_FREE_WORD 0        /* bit 0 set while free; the pool just before it goes back */
#define NODE_RECORD 4           /* a record whose word at NODE_RECORD_POOL names the pool */
#define NODE_RECORD_POOL 0x28
#define NODE_KIND 8             /* bits 1 to 4 are 0 in every hypergraph node */
#define NODE_KIND_BITS 0x1E
// The pattern a float field gets for a double beyond the float range: a signalling NaN, which
// no conversion of a double ever stores.
#define NODE_FLOAT_MARKER 0x7FA00000


        .text
        .p2align 4
_RTSNodesStart:
        RTS_EH_ENTRY _RTSNodesStart, _RTSPropagateException

// eax = size in bytes, edi = reference cell: cell := a new node of the grain's current pool.
        .globl  _HGNodeNew
_HGNodeNew:
        DELAY_ABORT_ENTER
        push    ebp                     // the current record, for the reports
        mov     TOS, esp
        mov     esp, NATIVE_SP
        push    dword ptr [ebx + GR_POOL]
        push    eax
        call    _RTSC_PoolNewExact
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        mov     [edi], eax
        DELAY_ABORT_RETURN

// edx = node, ecx = size: the pool from the node's record goes into word 0 and the block back
// to that pool.  esi = the pool.
NodeGiveBack:
        mov     [edx + NODE_FREE_WORD], esi
        push    ebp                     // the current record, for the reports
        mov     TOS, esp
        mov     esp, NATIVE_SP
        push    esi
        push    ecx
        push    edx
        call    _RTSC_PoolFreeExact
        SWITCH_TO_GRAIN_STACK_WITH_RECORD
        ret

// eax = size, edi = reference cell: frees the node the cell references; cell := 0.
        .p2align 4
        .globl  _HGNodeFree
_HGNodeFree:
        DELAY_ABORT_ENTER
        mov     ecx, eax
        mov     edx, [edi]
        mov     dword ptr [edi], 0
        test    dword ptr [edx + NODE_KIND], NODE_KIND_BITS
        jnz     _RTSNonHypergraphNodeError
        mov     esi, [edx + NODE_RECORD]
        mov     esi, [esi + NODE_RECORD_POOL]
        call    NodeGiveBack
        DELAY_ABORT_RETURN

// eax = size, edi = reference cell: the reference is checked, the cell cleared, the node
// filled with the destroyed-value pattern from word 1 on and freed.
        .p2align 4
        .globl  _HGNodeFreeAndInvalidate
_HGNodeFreeAndInvalidate:
        DELAY_ABORT_ENTER
        mov     ecx, eax
        mov     edx, [edi]
        mov     eax, edx
        cmp     edx, [_gLoadedCodeStart]
        jb      1f
        cmp     edx, [_gLoadedCodeEnd]
        jb      _RTSNondynamicReferenceStop
        cmp     edx, REF_HIGH_LIMIT
        jae     _RTSHighReferenceStop
        jmp     2f
1:      cmp     edx, REF_LOW_LIMIT
        jbe     _RTSIllegalReferenceLowError
2:      test    edx, CHUNK_ALIGN - 1
        jnz     _RTSBadReferenceStop
        mov     dword ptr [edi], 0
        test    dword ptr [edx + NODE_KIND], NODE_KIND_BITS
        jnz     _RTSNonHypergraphNodeError
        test    dword ptr [edx + NODE_FREE_WORD], CHUNK_FREE_BIT
        jnz     _RTSNondynamicReferenceStop
        mov     esi, [edx + NODE_RECORD]
        mov     esi, [esi + NODE_RECORD_POOL]
        cmp     [esi + POOL_SELF], esi
        jne     _RTSNondynamicReferenceStop
        push    ecx
        lea     edi, [edx + 4]
        shr     ecx, 2
        dec     ecx
        mov     eax, REF_DESTROYED
        cld
        rep     stosd
        pop     ecx
        call    NodeGiveBack
        DELAY_ABORT_RETURN

// eax = address whose word at +4 is a 32-bit float: the field widened exactly to a double,
// low word in edx, high word in eax.  Integer work only, so no value can trap.
        .p2align 4
        .globl  _HGGetFloat
_HGGetFloat:
        mov     edx, [eax + 4]
        mov     eax, edx
        and     eax, 0x80000000
        and     edx, 0x7FFFFFFF
        jz      4f
        cmp     edx, 0x00800000
        jb      2f
        mov     ecx, edx
        shl     ecx, 29
        cmp     edx, 0x7F800000
        jae     1f
        // Normal: the exponent bias grows by 1023 - 127.
        shr     edx, 3
        add     edx, (1023 - 127) << 20
        or      eax, edx
        mov     edx, ecx
        ret
1:      // Infinity or NaN: the payload keeps its place.
        and     edx, 0x007FFFFF
        shr     edx, 3
        or      edx, 0x7FF00000
        or      eax, edx
        mov     edx, ecx
        ret
2:      // Subnormal: m x 2^-149 becomes a normal double.
        push    esi
        push    edi
        bsr     ecx, edx
        btr     edx, ecx
        lea     esi, [ecx + 1023 - 149]
        neg     ecx
        add     ecx, 52
        xor     edi, edi
        cmp     ecx, 32
        jb      3f
        sub     ecx, 32
        shl     edx, cl
        mov     edi, edx
        xor     edx, edx
        jmp     5f
3:      shld    edi, edx, cl
        shl     edx, cl
5:      shl     esi, 20
        or      edi, esi
        or      eax, edi
        pop     edi
        pop     esi
4:      ret

// edi = address whose word at +8 is a 32-bit float field; the double in edx (low) and eax
// (high), as HGGetFloat returns it.  The value rounded to nearest is stored and eax = 1; a
// finite double beyond the float range stores the marker instead and eax = 0.
        .p2align 4
        .globl  _HGSetFloat
_HGSetFloat:
        sub     esp, 12
        mov     [esp], edx
        mov     [esp + 4], eax
        fnstcw  [esp + 8]
        fldcw   word ptr [.Lnearest]
        fld     qword ptr [esp]
        fstp    dword ptr [edi + 8]
        fldcw   [esp + 8]
        add     esp, 12
        mov     ecx, [edi + 8]
        and     ecx, 0x7FFFFFFF
        cmp     ecx, 0x7F800000
        jne     1f
        and     eax, 0x7FF00000
        cmp     eax, 0x7FF00000
        je      1f
        mov     dword ptr [edi + 8], NODE_FLOAT_MARKER
        xor     eax, eax
        ret
1:      mov     eax, 1
        ret
_RTSNodesEnd:
// Neither preempted nor interrupted between the cell update and the pool's own regions.
        RTS_CS_REGION _RTSNodesStart, _RTSNodesEnd, 0x806
        RTS_EH_ENTRY _RTSNodesEnd, _RTSPropagateException

        .section .rdata,"dr"
        .p2align 1
// 53-bit precision, round to nearest, every exception masked.
.Lnearest: .word 0x027F
