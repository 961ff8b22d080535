// Eight grains update one set at once: grain k adds the 1000 values 8i + k and deletes those
// with an even i again; the parent then checks the 4000 values left, their sum and the tree.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "sets_grains.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

        PROC main, 6
        EH_FRAME
        LINE 1
        mov edi, offset set
        call HGSet4New
        call group
        LINE 2
        mov edi, [set]
        call HGSet4Size
        call RTSPutNatural
        call RTSPutSpace
        mov eax, [set]
        mov edi, offset e
        call HGSet4EnumeratorCreate
        mov dword ptr [ebp + 0x10], 4000
1:      mov eax, [e]
        mov edi, offset value
        call HGSet4EnumeratorAdvance
        mov eax, [value]
        add [sum], eax
        dec dword ptr [ebp + 0x10]
        jnz 1b
        mov eax, [sum]
        call RTSPutNatural
        call RTSPutSpace
        FFCALL 1998, set
        mov eax, [added]
        call RTSPutNatural
        call RTSPutNewline
        LINE 3
        RETURN

// A child record takes the parent's current pool, as compiled code fills it.
.macro SET_FORK kind, i, pw
        mov eax, [ebx + 0x14]
        mov [ebp + REC(\i) + 0x14], eax
        FORK \kind, REC(\i), child_\i, \pw
.endm

        PROC group, 15
        EH_FRAME
        SET_FORK ConcurrentFirst, 0, PW
        SET_FORK ConcurrentNth, 1
        SET_FORK ConcurrentNth, 2
        SET_FORK ConcurrentNth, 3
        SET_FORK ConcurrentNth, 4
        SET_FORK ConcurrentNth, 5
        SET_FORK ConcurrentNth, 6
        SET_FORK ConcurrentLast, 7
        RETURN
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
child_\k:
        push 0
1:      mov eax, [esp]
        lea eax, [8 * eax + \k]
        mov edi, [set]
        call HGSet4Add
        xor eax, 1
        lock add [added], eax
        call RTSYield
        inc dword ptr [esp]
        cmp dword ptr [esp], 1000
        jne 1b
        mov dword ptr [esp], 0
2:      mov eax, [esp]
        lea eax, [8 * eax + \k]
        mov edi, [set]
        call HGSet4Delete
        add dword ptr [esp], 2
        cmp dword ptr [esp], 1000
        jb 2b
        pop eax
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie
.endr

        DATA
        .balign 4
set:    .long 0
e:      .long 0
value:  .long 0
sum:    .long 0
added:  .long 0
        CODE
        PROGRAM_END main
