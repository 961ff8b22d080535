// The program's argument string and object file name, the trace switch, the code page and
// the NaN test through their foreign functions.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "ffi_system.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        // The whole argument string, then only its first three units.
        mov dword ptr [length], 100
        FFCALL 51, args, length
        PRINT open
        PRINT args
        PRINT close
        FFCALL 3, length
        PRINT newline
        mov dword ptr [length], 3
        FFCALL 51, three, length
        PRINT open
        PRINT three
        PRINT close
        PRINT newline
        // The object file's full path.
        mov dword ptr [length], 300
        FFCALL 57, path, length
        PRINT path
        PRINT newline
        // With the trace switch on, the handlers print their trace lines.
        FFCALL 21, on
        mov dword ptr [length], 2
        FFCALL 51, three, length
        FFCALL 21, off
        mov dword ptr [length], 2
        FFCALL 51, three, length
        FFCALL 59, codepage
        FFCALL 3, codepage
        PRINT newline
        FFCALL 18, nan, result
        FFCALL 3, result
        FFCALL 18, one, result
        FFCALL 3, result
        PRINT newline
        LINE 2
        RETURN

        DATA
        .balign 8
nan:    .long 0, 0x7FF80000
one:    .long 0, 0x3FF00000
length: .long 0
on:     .long 1
off:    .long 0
codepage: .long 0
result: .long 0
args:   .fill 101, 2, 0
three:  .fill 8, 2, 0
path:   .fill 301, 2, 0
        CODE
        ZSTRING open, "["
        ZSTRING close, "] "
        ZSTRING newline, "", 1
        PROGRAM_END main
