// Bad arguments to the file and pipe handlers from compiled code: numbers that name no open
// file, counts above the buffer, names too long, files that cannot be opened, handles that are
// not handles. Every status word is printed; the run must reach its end.
#include "m0b.inc"
#include "forks.inc"

.macro SHOW word
        FFCALL 3, \word
.endm

        SOURCE_FILE "files_bad.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        // A number that no open gave.
        FFCALL 8, never, one, done, status
        SHOW status
        FFCALL 9, never, one, done, status
        SHOW status
        FFCALL 44, never, one, done, status
        SHOW status
        FFCALL 10, never, zero, zero, status
        SHOW status
        FFCALL 6, never, status
        SHOW status
        FFCALL 14, never, view, done, status
        SHOW status
        FFCALL 16, never, zero, zero, status
        SHOW status
        FFCALL 13, never, zero, status
        SHOW status
        FFCALL 15, zero, status
        SHOW status
        PRINT newline

        // Counts above the buffer: refused, nothing written or read.
        LINE 2
        FFCALL 8, never, overunits, done, status
        SHOW status
        FFCALL 5, outname, writemode, number, buffer, status
        SHOW status
        FFCALL 9, number, overunits, done, status
        SHOW status
        SHOW done
        FFCALL 44, number, overbytes, done, status
        SHOW status
        SHOW done
        FFCALL 6, number, status
        SHOW status
        // Files that cannot be opened: a directory to write, a missing file to read.
        FFCALL 5, dirname, writemode, number, buffer, status
        SHOW status
        FFCALL 5, missing, readmode, number, buffer, status
        SHOW status
        FFCALL 11, missing, done, status
        SHOW status
        FFCALL 7, missing, status
        SHOW status
        PRINT newline

        // Mapped files: no mark to read, a bad mode (twice: its slot must come back), a bad
        // origin, a byte count above a block.
        LINE 3
        FFCALL 12, outname, readmodemap, number, status
        SHOW status
        FFCALL 12, outname, badmode, number, status
        SHOW status
        FFCALL 12, outname, badmode, number, status
        SHOW status
        FFCALL 12, mapname, writemodemap, number, status
        SHOW status
        FFCALL 16, number, zero, badorigin, status
        SHOW status
        FFCALL 13, number, overblock, status
        SHOW status
        FFCALL 13, number, zero, status
        SHOW status
        PRINT newline

        // Pipes and raw handles.
        LINE 4
        FFCALL 25, longname, openmode, pipemode, one, bufsize, bufsize, zero, handle, status
        SHOW status
        SHOW handle
        FFCALL 32, missing, access, zero, openexisting, zero, handle, status
        SHOW status
        FFCALL 29, badhandle, text, one, done, status
        SHOW status
        FFCALL 38, badhandle, zero, zero, zero, done, zero, status
        SHOW status
        FFCALL 34, badhandle, pipemode, zero, zero, status
        SHOW status
        // The two calls that signal an event: the error comes with the signal.
        lea edi, [event]
        xor ecx, ecx
        call RTSEventInitialize
        FFCALL 28, badhandle, text, one, done, event, status
        lea edi, [event + 0x10]
        call RTSEventWaitSingle1
        mov [value], eax
        SHOW value
        SHOW status
        lea edi, [event]
        xor ecx, ecx
        call RTSEventInitialize
        FFCALL 26, badhandle, status, event
        lea edi, [event + 0x10]
        call RTSEventWaitSingle1
        mov [value], eax
        SHOW value
        SHOW status
        FFCALL 27, badhandle
        FFCALL 30, badhandle
        FFCALL 31, badhandle
        FFCALL 33, missingpipe, one
        PRINT newline
        PRINT finished
        LINE 5
        RETURN

        DATA
        .balign 16
event:        .fill 8, 4, 0
value:        .long 0
status:       .long 0xDEADBEEF
done:         .long 0
number:       .long 0
buffer:       .long 0
view:         .long 0
handle:       .long 0
never:        .long 77
zero:         .long 0
one:          .long 1
overunits:    .long 32769
overbytes:    .long 65537
overblock:    .long 65537
readmodemap:  .long 1
writemodemap: .long 2
badmode:      .long 3
badorigin:    .long 5
openmode:     .long 3                 // duplex
pipemode:     .long 6                 // message type, message reads
bufsize:      .long 4096
access:       .long 0x80000000
openexisting: .long 3
badhandle:    .long 0x00FFFFF0
text:         .long 0
        .balign 2
longname:     .fill 1015, 2, 0x61
              .short 0
missingpipe:  .short 92, 92, 46, 92               // \\.\pipe\nopipe
              .short 0x70, 0x69, 0x70, 0x65, 92, 0x6E, 0x6F, 0x70, 0x69, 0x70, 0x65, 0
        CODE
        ZSTRING outname, "out.bin"
        ZSTRING mapname, "mapped.bin"
        ZSTRING dirname, "."
        ZSTRING missing, "missing.txt"
        ZSTRING writemode, "wb"
        ZSTRING readmode, "rb"
        ZSTRING finished, "finished", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
