// Mapped files from compiled code. A file of 5 MB and 12345 bytes is written view by view, the
// mapping growing as it goes; the program goes back to block 0 to put a header in, leaves some
// views mapped and closes with the bytes used in the last block. Then files of 65535, 65536 and
// 65537 bytes are written the same way and each is mapped again for reading, view by view.
#include "m0b.inc"
#include "forks.inc"

// Fills ecx bytes at edi with the pattern of file offsets starting at eax: byte = 7 x offset +
// (offset >> 16), the first two bytes of the file FF FE. eax, ecx, edx and edi change.
.macro FILL_PATTERN
        jecxz 99f
98:     mov edx, eax
        shr edx, 16
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        cmp eax, 1
        ja 97f
        mov dl, 0xFF
        sub dl, al
97:     mov [edi], dl
        inc edi
        inc eax
        dec ecx
        jnz 98b
99:
.endm

// Counts into [wrong] the bytes of ecx at edi that differ from the pattern at eax.
.macro CHECK_PATTERN
        jecxz 99f
98:     mov edx, eax
        shr edx, 16
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        add edx, eax
        cmp eax, 1
        ja 97f
        mov dl, 0xFF
        sub dl, al
97:     cmp [edi], dl
        je 96f
        inc dword ptr [wrong]
96:     inc edi
        inc eax
        dec ecx
        jnz 98b
99:
.endm

.macro SHOW word
        FFCALL 3, \word
.endm

        SOURCE_FILE "files_mapped.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        FFCALL 12, bigname, writemode, number, status
        SHOW status
        mov dword ptr [position], 0
1:      FFCALL 14, number, view, viewlen, status
        mov eax, [status]
        or [statusor], eax
        mov edi, [view]
        mov eax, [position]
        mov ecx, [bigsize]
        sub ecx, eax
        cmp ecx, 0x10000
        jbe 2f
        mov ecx, 0x10000
2:      mov [used], ecx
        FILL_PATTERN
        // Every other view stays mapped for the close to take care of.
        test dword ptr [position], 0x10000
        jnz 3f
        FFCALL 15, view, status
        mov eax, [status]
        or [statusor], eax
3:      add dword ptr [position], 0x10000
        mov eax, [position]
        cmp eax, [bigsize]
        jb 1b
        SHOW statusor
        SHOW used
        // Back to block 0 for the header.
        FFCALL 16, number, zero, zero, status
        SHOW status
        FFCALL 14, number, view, viewlen, status
        SHOW status
        mov edi, [view]
        mov dword ptr [edi + 2], 0x44414548        // "HEAD"
        FFCALL 13, number, used, status
        SHOW status
        FFCALL 11, bigname, fsize, status
        SHOW fsize
        PRINT newline

        // Read it back through views; the header must be there, and the rest as written.
        LINE 2
        FFCALL 12, bigname, readmode, number, status
        SHOW status
        mov dword ptr [position], 0
        mov dword ptr [wrong], 0
        mov dword ptr [views], 0
4:      FFCALL 14, number, view, viewlen, status
        cmp dword ptr [status], 0x20000002
        je 5f
        inc dword ptr [views]
        mov edi, [view]
        mov eax, [position]
        mov ecx, [viewlen]
        CHECK_PATTERN
        mov eax, [viewlen]
        add [position], eax
        FFCALL 15, view, status
        jmp 4b
5:      SHOW views
        SHOW position
        SHOW wrong                                 // the 4 header bytes differ
        FFCALL 13, number, zero, status
        SHOW status
        PRINT newline

        // One file of each size around a block, written and read back.
        LINE 3
        mov dword ptr [which], 0
6:      mov eax, [which]
        mov eax, [sizes + 4 * eax]
        mov [smallsize], eax
        mov eax, [which]
        mov eax, [names + 4 * eax]
        mov [name], eax
        push 12
        push dword ptr [name]
        push offset writemode
        push offset number
        push offset status
        mov ecx, 4
        call RTSForeignCall
        mov dword ptr [position], 0
7:      FFCALL 14, number, view, viewlen, status
        mov edi, [view]
        mov eax, [position]
        mov ecx, [smallsize]
        sub ecx, eax
        cmp ecx, 0x10000
        jbe 8f
        mov ecx, 0x10000
8:      mov [used], ecx
        FILL_PATTERN
        FFCALL 15, view, status
        add dword ptr [position], 0x10000
        mov eax, [position]
        cmp eax, [smallsize]
        jb 7b
        FFCALL 13, number, used, status
        SHOW status
        push 11
        push dword ptr [name]
        push offset fsize
        push offset status
        mov ecx, 3
        call RTSForeignCall
        SHOW fsize
        push 12
        push dword ptr [name]
        push offset readmode
        push offset number
        push offset status
        mov ecx, 4
        call RTSForeignCall
        mov dword ptr [position], 0
        mov dword ptr [wrong], 0
9:      FFCALL 14, number, view, viewlen, status
        SHOW status
        cmp dword ptr [status], 0x20000002
        je 10f
        SHOW viewlen
        mov edi, [view]
        mov eax, [position]
        mov ecx, [viewlen]
        CHECK_PATTERN
        mov eax, [viewlen]
        add [position], eax
        FFCALL 15, view, status
        jmp 9b
10:     SHOW wrong
        FFCALL 13, number, zero, status
        PRINT newline
        inc dword ptr [which]
        cmp dword ptr [which], 3
        jb 6b
        LINE 4
        RETURN

        DATA
        .balign 4
status:    .long 0xDEADBEEF
statusor:  .long 0
number:    .long 0
view:      .long 0
viewlen:    .long 0
position:  .long 0
used:      .long 0
fsize:     .long 0
wrong:     .long 0
views:     .long 0
which:     .long 0
name:      .long 0
smallsize: .long 0
zero:      .long 0
writemode: .long 2
readmode:  .long 1
bigsize:   .long 5 * 1024 * 1024 + 12345
sizes:     .long 65535, 65536, 65537
names:     .long name0, name1, name2
        CODE
        ZSTRING bigname, "grown.bin"
        ZSTRING name0, "small0.bin"
        ZSTRING name1, "small1.bin"
        ZSTRING name2, "small2.bin"
        ZSTRING newline, "", 1
        PROGRAM_END main
