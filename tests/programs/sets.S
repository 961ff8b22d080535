// HGSet4 sets from compiled code: adds and deletes with their results, membership, size, the
// smallest value, enumeration, the two test functions (the sanity check passes a set holding
// 0), deleting down to empty and reusing the set, a large set thinned out, an enumeration run
// past its end handled beside the call, and the smallest value of an empty set unhandled.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "sets.mv"

.macro NUM value:vararg
        mov eax, \value
        call RTSPutNatural
        call RTSPutSpace
.endm
.macro SET_ADD set, value
        mov eax, \value
        mov edi, [\set]
        call HGSet4Add
        NUM eax
.endm
.macro SET_DEL set, value
        mov eax, \value
        mov edi, [\set]
        call HGSet4Delete
        NUM eax
.endm
.macro SET_MEMBER set, value
        mov eax, \value
        mov edi, [\set]
        call HGSet4Member
        mov eax, 'N'
        jnz .Lm\@
        mov eax, 'Y'
.Lm\@:  call RTSPutCharacter
        call RTSPutSpace
.endm
.macro SET_SIZE set
        mov edi, [\set]
        call HGSet4Size
        NUM eax
.endm

        PROC main, 7
        EH_FRAME
        LINE 1
        mov edi, offset s
        call HGSet4New
        .irp v, 1, 2, 3, 4, 5, 6, 7, 8
        SET_ADD s, \v
        .endr
        SET_SIZE s
        SET_MEMBER s, 5
        SET_MEMBER s, 9
        SET_ADD s, 5
        SET_DEL s, 9
        SET_DEL s, 3
        SET_SIZE s
        mov edi, [s]
        call HGSet4ChooseNode
        NUM eax
        FFCALL 1998, s
        call RTSPutNewline

        LINE 2
        call enumerate
        call RTSPutNewline

        LINE 3
        mov edi, offset t
        call HGSet4New
        FFCALL 1999, t
        call RTSPutNewline
        SET_ADD t, 3
        SET_ADD t, 1
        SET_ADD t, 2
        FFCALL 1999, t
        call RTSPutNewline
        SET_ADD t, 0
        FFCALL 1998, t
        mov edi, [t]
        call HGSet4ChoosePort
        NUM eax
        call RTSPutNewline

        LINE 4
        .irp v, 1, 2, 4, 5, 6, 7, 8
        SET_DEL s, \v
        .endr
        SET_SIZE s
        SET_MEMBER s, 1
        SET_ADD s, 42
        SET_SIZE s
        mov edi, [s]
        call HGSet4ChooseNode
        NUM eax
        call RTSPutNewline

        LINE 5
        // 1000 values i x 0x9E3779B9, then every second one deleted again.
        mov dword ptr [ebp + 0x20], 0
1:      mov eax, [ebp + 0x20]
        imul eax, eax, 0x9E3779B9
        mov edi, [s]
        call HGSet4Add
        add [ebp + 0x24], eax
        inc dword ptr [ebp + 0x20]
        cmp dword ptr [ebp + 0x20], 1000
        jne 1b
        NUM dword ptr [ebp + 0x24]
        SET_SIZE s
        FFCALL 1998, s
        mov dword ptr [ebp + 0x20], 0
2:      mov eax, [ebp + 0x20]
        imul eax, eax, 0x9E3779B9
        mov edi, [s]
        call HGSet4Delete
        add dword ptr [ebp + 0x20], 2
        cmp dword ptr [ebp + 0x20], 1000
        jb 2b
        SET_SIZE s
        FFCALL 1998, s
        SET_MEMBER s, 0x9E3779B9
        SET_MEMBER s, 0x3C6EF372
        call RTSPutNewline

        LINE 6
        mov edi, offset u
        call HGSet4New
        mov eax, [u]
        mov edi, offset e
        call HGSet4EnumeratorCreate
        mov eax, [e]
        mov edi, offset value
        call HGSet4EnumeratorAdvance
        EH_HERE .Lended
        mov eax, '!'
        call RTSPutCharacter
        jmp .Lnext
.Lended:
        mov eax, 'E'
        cmp dword ptr [edi], offset RTSEndOfEnumerationException
        je 3f
        mov eax, '?'
3:      call RTSPutCharacter
        call RTSAcknowledgeException
.Lnext:
        EH_FRAME
        call RTSPutSpace
        NUM dword ptr [ebx + 0x18]
        mov eax, [t]
        mov edi, offset t
        call HGSet4Free
        NUM dword ptr [t]
        call RTSPutNewline

        LINE 7
        mov edi, [u]
        LINE 8
        call HGSet4ChooseNode
        LINE 9
        RETURN

// Prints the values of s in order, through an enumerator.
enumerate:
        mov edi, [s]
        call HGSet4Size
        push eax
        mov eax, [s]
        mov edi, offset e
        call HGSet4EnumeratorCreate
1:      cmp dword ptr [esp], 0
        je 2f
        mov eax, [e]
        mov edi, offset value
        call HGSet4EnumeratorAdvance
        NUM dword ptr [value]
        dec dword ptr [esp]
        jmp 1b
2:      pop eax
        mov eax, [e]
        mov edi, offset e
        call HGSet4EnumeratorDestroy
        NUM dword ptr [e]
        ret

        DATA
        .balign 4
s:      .long 0
t:      .long 0
u:      .long 0
e:      .long 0
value:  .long 0
        CODE
        PROGRAM_END main
