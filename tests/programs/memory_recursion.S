// A grain recurses 2000 deep with 2 KB activation records, twice.  After each descent it counts
// the free 2 KB records in its worker's list: the second descent must find all it needs there,
// so both counts agree.  Prints both and returns (status 0); on a difference it stops.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "memory_recursion.mv"

#define PW 8
#define REC 0xFF00                      // the child's record near the top of a 64 KB frame

        PROC main, 6
        EH_FRAME
        LINE 1
        call twice
        LINE 2
        RETURN

        PROC twice, 16
        EH_FRAME
        LINE 5
        FORK Only, REC, descend, PW
        LINE 6
        PRINT s_first
        FFCALL 3, first
        PRINT newline
        PRINT s_second
        FFCALL 3, second
        PRINT newline
        mov eax, [first]
        cmp eax, [second]
        jne 1f
        cmp eax, 2000
        jb 1f
        RETURN
1:      LINE 7
        mov eax, 0x12345
        call RTSVoidReferenceError

// The child: two descents, each followed by the count of the 2 KB list.
descend:
        LINE 10
        mov eax, 2000
        call recurse
        call count
        mov [first], ecx
        LINE 11
        mov eax, 2000
        call recurse
        call count
        mov [second], ecx
        CHILD_END PW

        PROC recurse, 11
        EH_FRAME
        LINE 20
        mov eax, [ebp + 4]
        dec eax
        jz 1f
        call recurse
1:      RETURN

// ecx = length of the thread's list of 2 KB blocks.
count:
        mov eax, fs:[M0B_AR_SLOT(11)]
        xor ecx, ecx
2:      test eax, eax
        jz 3f
        inc ecx
        mov eax, [eax]
        jmp 2b
3:      ret

        DATA
        .balign 4
first:  .long 0
second: .long 0
        CODE
        ZSTRING s_first, "free 2 KB records after the first descent "
        ZSTRING s_second, "free 2 KB records after the second descent "
        ZSTRING newline, "", 1

        PROGRAM_END main
