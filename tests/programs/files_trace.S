// The trace lines of the file and pipe handlers, with the trace switch on.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "files_trace.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        FFCALL 21, one
        // A buffered file written, sought, read, measured and deleted.
        FFCALL 5, textname, writemode, number, buffer, status
        mov edi, [buffer]
        mov dword ptr [edi], 0x00420041
        FFCALL 9, number, two, done, status
        FFCALL 44, number, one, done, status
        FFCALL 6, number, status
        FFCALL 5, textname, readmode, number, buffer, status
        FFCALL 10, number, one, zero, status
        FFCALL 8, number, two, done, status
        FFCALL 6, number, status
        FFCALL 11, textname, size, status
        FFCALL 7, textname, status
        // A mapped file of 5 bytes with its mark, read in its one short block.
        FFCALL 12, markedname, readmapmode, number, status
        FFCALL 14, number, view, size, status
        FFCALL 14, number, view, size, status
        FFCALL 13, number, zero, status
        FFCALL 12, textname, readmapmode, number, status
        // A pipe and a raw file.
        FFCALL 25, pipename, openmode, pipemode, one, bufsize, bufsize, zero, handle, status
        FFCALL 27, handle
        FFCALL 32, markedname, access, zero, openexisting, zero, handle, status
        FFCALL 27, handle
        FFCALL 21, zero
        FFCALL 6, number, status
        LINE 2
        RETURN

        DATA
        .balign 4
status:       .long 0
number:       .long 0
buffer:       .long 0
done:         .long 0
size:         .long 0
view:         .long 0
handle:       .long 0
zero:         .long 0
one:          .long 1
two:          .long 2
readmapmode:  .long 1
openmode:     .long 3
pipemode:     .long 6
bufsize:      .long 4096
access:       .long 0x80000000
openexisting: .long 3
        CODE
        ZSTRING textname, "t.txt"
        ZSTRING markedname, "m.txt"
        ZSTRING pipename, "tracepipe"
        ZSTRING writemode, "wb"
        ZSTRING readmode, "rb"
        PROGRAM_END main
