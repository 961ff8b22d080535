// UTF-16 strings: the register-level routines that compiled code calls on string headers.
// Buffers are 2^k-byte blocks of the calling worker's free list of class k; the characters
// start 4 bytes into the block and the capacity is 2^k - 4.
#include "RTSPrelude.inc"
#include "library/RTSStringLayout.h"

        .text

// ---- routines without buffer changes ----------------------------------------------------------

        .p2align 4
        .globl  _RTSStringHeaderInitialize
_RTSStringHeaderInitialize:
        mov     dword ptr [edi + STR_LENGTH], 0
        lea     edx, [edi + STR_INLINE]
        mov     [edi + STR_CHARS], edx
        mov     [edi + STR_CAPACITY], ecx
        ret
_RTSStringHeaderInitializeEnd:
        RTS_CS_REGION _RTSStringHeaderInitialize, _RTSStringHeaderInitializeEnd, REGION_FLAGS_STRING

        .p2align 4
        .globl  _RTSStringSize
_RTSStringSize:
        mov     eax, [edi + STR_LENGTH]
        ret
_RTSStringSizeEnd:
        RTS_CS_REGION _RTSStringSize, _RTSStringSizeEnd, REGION_FLAGS_STRING

// Zero flag set when equal; else the flags of the lengths' or of the first differing units'
// comparison (A against B).
        .p2align 4
        .globl  _RTSStringCompare
_RTSStringCompare:
        cmp     edx, ecx
        jne     1f
        jecxz   1f
        cld
        repe    cmpsw
1:      ret
_RTSStringCompareEnd:
        RTS_CS_REGION _RTSStringCompare, _RTSStringCompareEnd, REGION_FLAGS_STRING

        .p2align 4
        .globl  _RTSStringApply
_RTSStringApply:
        test    ecx, ecx
        jz      1f
        cmp     ecx, eax
        ja      1f
        lea     edx, [edx + ecx * 2 - 2]
        movzx   eax, word ptr [edx]
        ret
1:      mov     edx, eax
        jmp     _RTSStringIndexError
_RTSStringApplyEnd:
        RTS_CS_REGION _RTSStringApply, _RTSStringApplyEnd, REGION_FLAGS_STRING

        .p2align 4
        .globl  _RTSStringApplyAddress
_RTSStringApplyAddress:
        test    ecx, ecx
        jz      1f
        cmp     ecx, eax
        ja      1f
        lea     eax, [edx + ecx * 2 - 2]
        ret
1:      mov     edx, eax
        jmp     _RTSStringIndexError
_RTSStringApplyAddressEnd:
        RTS_CS_REGION _RTSStringApplyAddress, _RTSStringApplyAddressEnd, REGION_FLAGS_STRING

// eax = position of the first occurrence of pattern edi in subject esi at or after position
// eax (0 counts as 1); 0 when there is none; 1 for an empty pattern.
        .p2align 4
        .globl  _RTSStringFindNext
_RTSStringFindNext:
        mov     ecx, [edi + STR_LENGTH]
        test    ecx, ecx
        jz      5f
        test    eax, eax
        jnz     1f
        inc     eax
1:      mov     edx, [esi + STR_LENGTH]
        sub     edx, ecx
        jb      4f
        inc     edx                         // last start position
        push    ebx
        push    ebp
        push    ecx
        mov     ebx, [edi + STR_CHARS]
        mov     ebp, [esi + STR_CHARS]
        cld
2:      cmp     eax, edx
        ja      3f
        lea     esi, [ebp + eax * 2 - 2]
        mov     edi, ebx
        mov     ecx, [esp]
        repe    cmpsw
        je      6f
        inc     eax
        jmp     2b
3:      xor     eax, eax
6:      pop     ecx
        pop     ebp
        pop     ebx
        ret
4:      xor     eax, eax
        ret
5:      mov     eax, 1
        ret
_RTSStringFindNextEnd:
        RTS_CS_REGION _RTSStringFindNext, _RTSStringFindNextEnd, REGION_FLAGS_STRING

// ---- the buffer region ---------------------------------------------------------------------
// The helpers and the routines that take, release or replace buffers lie in one critical region
// with a clone, so that an interruption never splits a free-list update or a buffer replacement:
// an interrupted grain finishes the work in the clone, whose ways out deliver the pending event.

// A return through a popped address: in the clone it leaves through the clone exit.
.macro STR_JMP_EAX clone
.Lsje\@:
        CLONE_MARK \clone, (CLONE_MARK_DIFF | (6 << 8)), .Lsje\@
.if \clone
        push    eax
        {disp32} jmp _RTSCloneExitJump
.else
        jmp     eax
        int3
        int3
        int3
        int3
.endif
.endm

.macro STR_BUFFER_REGION pfx, clone
// ---- internal helpers (not called by compiled code) -----------------------------------------

// Block of class ecx = k: eax = its characters (block + 4), edx = capacity 2^k - 4.
// Changes ecx only through the slow routine, which it shields; keeps ebx, esi, edi.
        .p2align 4
\pfx\()StrTakeClass:
        cmp     ecx, SIZE_CLASS_MAX
        ja      \pfx\()StrTooLong
        mov     eax, FREE_LIST_AT(ecx)
        test    eax, eax
        jz      1f
        mov     edx, [eax]
        mov     FREE_LIST_AT(ecx), edx
2:      mov     edx, 1
        shl     edx, cl
        sub     edx, STR_BLOCK_DATA
        add     eax, STR_BLOCK_DATA
        CLONE_RET \clone
1:      push    ebx
        push    ecx
        push    esi
        push    edi
        call    dword ptr [_AllocateBuddyTable + ecx * 4]
        pop     edi
        pop     esi
        pop     ecx
        pop     ebx
        jmp     2b

// Tight rule: a block for eax = n units (2^k >= 2n + 4).  eax = characters, edx = capacity;
// ecx changed.
\pfx\()StrTakeTight:
        cmp     eax, STR_MAX_UNITS
        ja      \pfx\()StrTooLong
        lea     ecx, [eax + eax + 3]
        bsr     ecx, ecx
        inc     ecx
        cmp     ecx, SIZE_CLASS_MIN
        jae     \pfx\()StrTakeClass
        mov     ecx, SIZE_CLASS_MIN
        jmp     \pfx\()StrTakeClass

// A length beyond the largest block: the storage stop, with the class it would need.
\pfx\()StrTooLong:
        mov     eax, SIZE_CLASS_MAX + 1
        CLONE_OUTJMP \clone, _RTSStorageAllocationFailure

// Releases the heap buffer that header edi owns to its class list.  Changes eax and ecx.
\pfx\()StrRelease:
        mov     eax, [edi + STR_CHARS]
        lea     ecx, [edi + STR_INLINE]
        cmp     eax, ecx
        je      1f
        mov     ecx, [edi + STR_CAPACITY]
        test    ecx, ecx
        jz      1f
        sub     eax, STR_BLOCK_DATA
        add     ecx, 3
        bsr     ecx, ecx
        push    edx
        mov     edx, FREE_LIST_AT_PLUS1(ecx)
        mov     [eax], edx
        mov     FREE_LIST_AT_PLUS1(ecx), eax
        pop     edx
1:
        CLONE_RET \clone

// Copies ecx units from esi to edx, forwards (the source never lies below the target when the
// two overlap).  Keeps every register.
\pfx\()StrCopy:
        push    edi
        push    esi
        push    ecx
        mov     edi, edx
        cld
        cmp     ecx, STR_WORD_COPY_MIN
        jbe     1f
        test    esi, 2
        jz      2f
        movsw
        dec     ecx
2:      push    ecx
        shr     ecx, 1
        rep     movsd
        pop     ecx
        and     ecx, 1
1:      rep     movsw
        pop     ecx
        pop     esi
        pop     edi
        CLONE_RET \clone

// Header edi gets the ecx units at esi (tight rule).  The units may lie in edi's own storage.
\pfx\()StrAssignCount:
        mov     eax, ecx
        add     eax, eax
        jc      1f
        cmp     eax, [edi + STR_CAPACITY]
        ja      1f
        mov     [edi + STR_LENGTH], ecx
        mov     edx, [edi + STR_CHARS]
        cmp     edx, esi
        je      2f
        jmp     \pfx\()StrCopy
1:      mov     eax, ecx
        push    ecx
        call    \pfx\()StrTakeTight
        pop     ecx
        push    edx
        mov     edx, eax
        call    \pfx\()StrCopy
        pop     edx
// Replace the buffer: eax = new characters, edx = capacity, ecx = length.
\pfx\()StrReplace:
        push    eax
        push    ecx
        call    \pfx\()StrRelease
        pop     ecx
        pop     eax
        mov     [edi + STR_LENGTH], ecx
        mov     [edi + STR_CHARS], eax
        mov     [edi + STR_CAPACITY], edx
2:
        CLONE_RET \clone

// ---- routines that take or release buffers --------------------------------------------------

        .p2align 4
.if \clone == 0
        .globl  _RTSStringHeaderDestroy
.endif
_\pfx\()RTSStringHeaderDestroy:
        push    eax
        call    \pfx\()StrRelease
        pop     eax
        CLONE_RET \clone

// ecx = n words pushed before the call, the first pushed is unit 1 (roomy rule).
// Returns edx = n, edi = the characters; the words are popped.
        .p2align 4
.if \clone == 0
        .globl  _RTSMakeStringTOS
.endif
_\pfx\()RTSMakeStringTOS:
        lea     eax, [ecx + ecx]
        cmp     eax, [edi + STR_CAPACITY]
        jbe     1f
        push    ecx
        call    \pfx\()StrRelease
        mov     ecx, [esp]
        lea     ecx, [ecx + 3]
        bsr     ecx, ecx
        add     ecx, 2
        call    \pfx\()StrTakeClass
        pop     ecx
        mov     [edi + STR_CHARS], eax
        mov     [edi + STR_CAPACITY], edx
1:      mov     [edi + STR_LENGTH], ecx
        mov     edi, [edi + STR_CHARS]
        mov     eax, ecx
        lea     esi, [esp + 4]
2:      test    eax, eax
        jz      3f
        dec     eax
        mov     dx, [esi]
        mov     [edi + eax * 2], dx
        add     esi, 4
        jmp     2b
3:      pop     eax
        lea     esp, [esp + ecx * 4]
        mov     edx, ecx
        STR_JMP_EAX \clone

// Copy (ecx = -1) or move (ecx = -2) from header esi, or ecx units at esi.
        .p2align 4
.if \clone == 0
        .globl  _RTSStringAssign
.endif
_\pfx\()RTSStringAssign:
        cmp     ecx, STR_COPY_FORM
        je      1f
        cmp     ecx, STR_MOVE_FORM
        jne     \pfx\()StrAssignCount
        mov     eax, [esi + STR_CHARS]
        lea     edx, [esi + STR_INLINE]
        cmp     eax, edx
        je      1f
        cmp     esi, edi
        je      2f
        push    esi
        call    \pfx\()StrRelease
        pop     esi
        mov     eax, [esi + STR_LENGTH]
        mov     [edi + STR_LENGTH], eax
        mov     eax, [esi + STR_CHARS]
        mov     [edi + STR_CHARS], eax
        mov     eax, [esi + STR_CAPACITY]
        mov     [edi + STR_CAPACITY], eax
        lea     eax, [esi + STR_INLINE]
        mov     [esi + STR_CHARS], eax
2:
        CLONE_RET \clone
1:      mov     ecx, [esi + STR_LENGTH]
        mov     esi, [esi + STR_CHARS]
        jmp     \pfx\()StrAssignCount

// Destination edi takes over the contents of header esi.
        .p2align 4
.if \clone == 0
        .globl  _RTSStringMove
.endif
_\pfx\()RTSStringMove:
        cmp     esi, edi
        je      2f
        push    esi
        call    \pfx\()StrRelease
        pop     esi
        mov     eax, [esi + STR_CAPACITY]
        mov     [edi + STR_CAPACITY], eax
        mov     eax, [esi + STR_CHARS]
        lea     edx, [esi + STR_INLINE]
        cmp     eax, edx
        je      1f
        mov     [edi + STR_CHARS], eax
        mov     [esi + STR_CHARS], edx
        jmp     3f
1:      lea     edx, [edi + STR_INLINE]
        mov     [edi + STR_CHARS], edx
        mov     ecx, [esi + STR_LENGTH]
        push    esi
        mov     esi, eax
        call    \pfx\()StrCopy
        pop     esi
3:      mov     eax, [esi + STR_LENGTH]
        mov     [edi + STR_LENGTH], eax
2:
        CLONE_RET \clone

// Destination edi = the ecx units at esi followed by the unit in ax.
        .p2align 4
.if \clone == 0
        .globl  _RTSStringAppend
.endif
.if \clone == 0
        .globl  _RTSStringAssignAppend
.endif
_\pfx\()RTSStringAppend:
_\pfx\()RTSStringAssignAppend:
        cmp     ecx, STR_MAX_UNITS
        jae     \pfx\()StrTooLong
        push    eax
        lea     eax, [ecx + ecx + 2]
        cmp     eax, [edi + STR_CAPACITY]
        ja      1f
        mov     edx, [edi + STR_CHARS]
        cmp     edx, esi
        je      2f
        call    \pfx\()StrCopy
2:      pop     eax
        mov     [edx + ecx * 2], ax
        inc     ecx
        mov     [edi + STR_LENGTH], ecx
        CLONE_RET \clone
1:      lea     eax, [ecx + 1]
        push    ecx
        call    \pfx\()StrTakeTight
        pop     ecx
        push    edx
        mov     edx, eax
        call    \pfx\()StrCopy
        pop     edx
        push    edx
        mov     dx, [esp + 4]
        mov     [eax + ecx * 2], dx
        pop     edx
        add     esp, 4
        inc     ecx
        jmp     \pfx\()StrReplace

// Destination edi = A followed by B; A is esi/ecx, B is edx/eax; a length of -1 means that the
// part is given by its header.
        .p2align 4
.if \clone == 0
        .globl  _RTSStringConcatenate
.endif
_\pfx\()RTSStringConcatenate:
        cmp     ecx, STR_COPY_FORM
        jne     1f
        mov     ecx, [esi + STR_LENGTH]
        mov     esi, [esi + STR_CHARS]
1:      cmp     eax, STR_COPY_FORM
        jne     2f
        mov     eax, [edx + STR_LENGTH]
        mov     edx, [edx + STR_CHARS]
2:      push    ebx
        push    ebp
        mov     ebx, edx                    // B's units
        mov     ebp, eax                    // B's length
        add     eax, ecx
        jc      4f
        add     eax, eax
        jc      4f
        cmp     eax, [edi + STR_CAPACITY]
        ja      4f
        // In place: B must not lie in the storage that A is about to overwrite.
        mov     edx, [edi + STR_CHARS]
        cmp     edx, esi
        je      3f
        test    ecx, ecx
        jz      3f
        cmp     ebx, edx
        jb      5f
        mov     eax, [edi + STR_CAPACITY]
        add     eax, edx
        cmp     ebx, eax
        jb      4f
5:      call    \pfx\()StrCopy
3:      lea     edx, [edx + ecx * 2]
        mov     esi, ebx
        add     ecx, ebp
        mov     [edi + STR_LENGTH], ecx
        mov     ecx, ebp
        call    \pfx\()StrCopy
        pop     ebp
        pop     ebx
        CLONE_RET \clone
4:      mov     eax, ecx
        add     eax, ebp
        jc      \pfx\()StrTooLong
        push    ecx
        call    \pfx\()StrTakeTight
        pop     ecx
        push    edx
        mov     edx, eax
        call    \pfx\()StrCopy
        lea     edx, [eax + ecx * 2]
        mov     esi, ebx
        push    ecx
        mov     ecx, ebp
        call    \pfx\()StrCopy
        pop     ecx
        add     ecx, ebp
        pop     edx
        pop     ebp
        pop     ebx
        jmp     \pfx\()StrReplace

// Header edi gets length eax; new units are not initialised.
        .p2align 4
.if \clone == 0
        .globl  _RTSStringResize
.endif
_\pfx\()RTSStringResize:
        mov     edx, eax
        add     edx, edx
        jc      1f
        cmp     edx, [edi + STR_CAPACITY]
        ja      1f
        mov     [edi + STR_LENGTH], eax
        CLONE_RET \clone
1:      push    eax
        call    \pfx\()StrTakeTight
        mov     ecx, [edi + STR_LENGTH]
        mov     esi, [edi + STR_CHARS]
        push    edx
        mov     edx, eax
        call    \pfx\()StrCopy
        pop     edx
        pop     ecx
        jmp     \pfx\()StrReplace


.endm

#define STR_BUFFER_REGION_FLAGS 2
        .text
        .p2align 6
        .globl  _RTSStringBufferRegionStart
_RTSStringBufferRegionStart:
        STR_BUFFER_REGION , 0
        .globl  _RTSStringBufferRegionEnd
_RTSStringBufferRegionEnd:
        CLONE_AREA_SECTION
        .p2align 6
        .globl  _CLONE_RTSStringBufferRegionStart
_CLONE_RTSStringBufferRegionStart:
        STR_BUFFER_REGION CLONE_, 1
        .text
        CLONE_REGION_PAIR _RTSStringBufferRegionStart, _RTSStringBufferRegionEnd, _CLONE_RTSStringBufferRegionStart, STR_BUFFER_REGION_FLAGS

// Destination edi = the first ecx units of header esi.
        .p2align 4
        .globl  _RTSStringPrefix
_RTSStringPrefix:
        test    ecx, ecx
        jz      2f
        mov     edx, [esi + STR_LENGTH]
        cmp     ecx, edx
        ja      _RTSStringIndexError
        mov     esi, [esi + STR_CHARS]
        cmp     esi, [edi + STR_CHARS]
        jne     StrAssignCount
2:      mov     [edi + STR_LENGTH], ecx
        ret

// Destination edi = the units of header esi from position ecx to its end.
        .p2align 4
        .globl  _RTSStringRest
_RTSStringRest:
        mov     edx, [esi + STR_LENGTH]
        test    ecx, ecx
        jz      _RTSStringIndexError
        lea     eax, [edx + 1]
        cmp     ecx, eax
        ja      _RTSStringIndexError
        cmp     ecx, 1
        jne     1f
        cmp     esi, edi
        je      2f
1:      sub     eax, ecx
        mov     esi, [esi + STR_CHARS]
        lea     esi, [esi + ecx * 2 - 2]
        mov     ecx, eax
        jmp     StrAssignCount
2:      ret

// Destination edi = ecx units of header esi from position edx.
        .p2align 4
        .globl  _RTSStringSubstring
_RTSStringSubstring:
        cmp     edx, 1
        je      _RTSStringPrefix
StrSubstringChecked:
        mov     eax, [esi + STR_LENGTH]
        test    edx, edx
        jz      1f
        dec     edx                          // units before the start
        cmp     edx, eax
        ja      1f
        sub     eax, edx
        cmp     ecx, eax
        ja      1f
        mov     esi, [esi + STR_CHARS]
        lea     esi, [esi + edx * 2]
        jmp     StrAssignCount
1:      mov     edx, [esi + STR_LENGTH]
        jmp     _RTSStringIndexError

// Destination edi = the ecx units of header esi that end just before position edx.
        .p2align 4
        .globl  _RTSStringSegment
_RTSStringSegment:
        test    edx, edx
        jz      1f
        lea     eax, [edx - 1]
        cmp     ecx, eax
        ja      1f
        sub     edx, ecx
        jnz     _RTSStringSubstring
        mov     dword ptr [edi + STR_LENGTH], 0
        ret
1:      mov     edx, [esi + STR_LENGTH]
        jmp     _RTSStringIndexError
