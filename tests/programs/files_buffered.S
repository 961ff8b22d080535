// Buffered files from compiled code: a 5 MB UTF-16 file written through the buffer, read back
// in reads of 30000 units and compared unit by unit; then the byte-order-mark types, the widened
// bytes of a file without the mark and the read cap. Every status word is printed.
#include "m0b.inc"
#include "forks.inc"

// The unit at index g of the big file: its mark first, then a pattern that shifts every 65536
// units, so that a block read from the wrong place cannot match.
.macro UNIT_AT reg, scratch
        .ifnc \reg, eax
        .error "UNIT_AT computes into eax"
        .endif
        mov \scratch, eax
        imul eax, eax, 0x9E37
        shr \scratch, 16
        add eax, \scratch
        and eax, 0xFFFF
.endm

.macro SHOW word
        FFCALL 3, \word
.endm

        SOURCE_FILE "files_buffered.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        // Write 80 full buffers of 32768 units: 5 MB.
        FFCALL 5, bigname, writemode, number, buffer, status
        SHOW status
        mov dword ptr [index], 0
        mov dword ptr [blocks], 80
1:      mov edi, [buffer]
        xor ecx, ecx
2:      mov eax, [index]
        add eax, ecx
        UNIT_AT eax, edx
        mov [edi + 2 * ecx], ax
        inc ecx
        cmp ecx, 32768
        jb 2b
        cmp dword ptr [index], 0
        jne 3f
        mov word ptr [edi], 0xFEFF
3:      add dword ptr [index], 32768
        FFCALL 9, number, fullcount, done, status
        mov eax, [status]
        or [statusor], eax
        mov eax, [done]
        add [total], eax
        dec dword ptr [blocks]
        jnz 1b
        SHOW statusor
        SHOW total
        FFCALL 6, number, status
        SHOW status
        FFCALL 11, bigname, size, status
        SHOW status
        SHOW size
        PRINT newline

        // Read it back: the mark makes it TYPEUNICODE, so units come back as written.
        LINE 2
        FFCALL 5, bigname, readmode, number, buffer, status
        SHOW status
        mov dword ptr [index], 0
        mov dword ptr [statusor], 0
        mov dword ptr [wrong], 0
4:      FFCALL 8, number, readcount, done, status
        mov eax, [status]
        or [statusor], eax
        mov edi, [buffer]
        xor ecx, ecx
5:      cmp ecx, [done]
        jae 7f
        mov eax, [index]
        add eax, ecx
        jz 6f
        UNIT_AT eax, edx
        jmp 8f
6:      mov eax, 0xFEFF
8:      cmp ax, [edi + 2 * ecx]
        je 9f
        inc dword ptr [wrong]
9:      inc ecx
        jmp 5b
7:      mov eax, [done]
        add [index], eax
        cmp eax, [readcount]
        je 4b
        SHOW statusor
        SHOW index
        SHOW wrong
        FFCALL 6, number, status
        SHOW status
        FFCALL 7, bigname, status
        SHOW status
        FFCALL 7, bigname, status
        SHOW status
        PRINT newline

        // A file of the bytes 41 E9 reads as two widened units; one with the mark reads it.
        LINE 3
        FFCALL 5, latinname, readmode, number, buffer, status
        SHOW status
        FFCALL 8, number, tencount, done, status
        SHOW status
        SHOW done
        mov edi, [buffer]
        movzx eax, word ptr [edi]
        mov [unit], eax
        SHOW unit
        movzx eax, word ptr [edi + 2]
        mov [unit], eax
        SHOW unit
        FFCALL 6, number, status
        SHOW status
        FFCALL 5, markedname, readmode, number, buffer, status
        FFCALL 8, number, tencount, done, status
        SHOW done
        mov edi, [buffer]
        movzx eax, word ptr [edi]
        mov [unit], eax
        SHOW unit
        // The cap: 32768 units are taken, one more is refused and reads nothing.
        FFCALL 8, number, capcount, done, status
        SHOW status
        mov dword ptr [done], 77
        FFCALL 8, number, overcount, done, status
        SHOW status
        SHOW done
        FFCALL 6, number, status
        SHOW status
        // Closing again: the number is no longer open.
        FFCALL 6, number, status
        SHOW status
        PRINT newline
        LINE 4
        RETURN

        DATA
        .balign 4
status:    .long 0xDEADBEEF
statusor:  .long 0
number:    .long 0
buffer:    .long 0
done:      .long 0
total:     .long 0
size:      .long 0
index:     .long 0
blocks:    .long 0
wrong:     .long 0
unit:      .long 0
fullcount: .long 32768
readcount: .long 30000
tencount:  .long 10
capcount:  .long 32768
overcount: .long 32769
        CODE
        ZSTRING bigname, "big.txt"
        ZSTRING latinname, "latin.txt"
        ZSTRING markedname, "marked.txt"
        ZSTRING writemode, "wb"
        ZSTRING readmode, "rb"
        ZSTRING newline, "", 1
        PROGRAM_END main
