// Edges of the file tables and of mapped files: the 33rd open at once takes number 32, a file
// of one byte has no mark, ten bytes written through a view of an empty file leave a ten-byte
// file, and the end of a file of 65536 + 100 bytes is block 1.
#include "m0b.inc"
#include "forks.inc"

.macro SHOW word
        FFCALL 3, \word
.endm

        SOURCE_FILE "files_edges.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        mov dword ptr [count], 33
1:      FFCALL 5, onebyte, readmode, number, buffer, status
        mov eax, [status]
        or [statusor], eax
        dec dword ptr [count]
        jnz 1b
        SHOW statusor
        SHOW number
        // One byte, no mark: it reads widened.
        FFCALL 8, number, ten, done, status
        SHOW done
        mov edi, [buffer]
        movzx eax, word ptr [edi]
        mov [unit], eax
        SHOW unit
2:      FFCALL 6, number, status
        dec dword ptr [number]
        cmp dword ptr [number], -1
        jne 2b
        PRINT newline

        LINE 2
        FFCALL 12, tenname, writemode, number, status
        SHOW status
        FFCALL 14, number, view, viewlen, status
        SHOW status
        SHOW viewlen
        mov edi, [view]
        mov dword ptr [edi], 0x33323130
        mov dword ptr [edi + 4], 0x37363534
        mov word ptr [edi + 8], 0x3938
        FFCALL 15, view, status
        SHOW status
        FFCALL 13, number, ten, status
        SHOW status
        FFCALL 11, tenname, fsize, status
        SHOW fsize
        PRINT newline

        LINE 3
        FFCALL 12, longname, readmodemap, number, status
        SHOW status
        FFCALL 16, number, zero, two, status
        SHOW status
        FFCALL 14, number, view, viewlen, status
        SHOW status
        SHOW viewlen
        mov edi, [view]
        movzx eax, byte ptr [edi + 99]
        mov [unit], eax
        SHOW unit
        FFCALL 15, view, status
        FFCALL 13, number, zero, status
        SHOW status
        PRINT newline
        LINE 4
        RETURN

        DATA
        .balign 4
status:      .long 0xDEADBEEF
statusor:    .long 0
number:      .long 0
buffer:      .long 0
count:       .long 0
done:        .long 0
unit:        .long 0
view:        .long 0
viewlen:     .long 0
fsize:       .long 0
zero:        .long 0
two:         .long 2
ten:         .long 10
writemode:   .long 2
readmodemap: .long 1
        CODE
        ZSTRING onebyte, "one.txt"
        ZSTRING tenname, "ten.bin"
        ZSTRING longname, "long.bin"
        ZSTRING readmode, "rb"
        ZSTRING newline, "", 1
        PROGRAM_END main
