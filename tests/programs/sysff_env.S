// The environment, a directory made and removed in the current directory, and the current
// directory itself, and a file copy, through their foreign functions; each status word is
// printed.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "sysff_env.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        // Set a variable, read it back, then read one that is not set.
        FFCALL 37, name, value, status
        FFCALL 3, status
        PRINT newline
        FFCALL 36, name, buffer, capacity, length, status
        FFCALL 3, status
        FFCALL 3, length
        PRINT open
        PRINT buffer
        PRINT close
        PRINT newline
        FFCALL 36, missing, buffer, capacity, length, status
        FFCALL 3, status
        FFCALL 3, length
        PRINT newline
        // Make a directory, see its type, remove it, then fail to remove it again.
        FFCALL 45, dirname, status
        FFCALL 3, status
        FFCALL 48, dirname, type, status
        FFCALL 3, type
        FFCALL 3, status
        FFCALL 46, dirname, status
        FFCALL 3, status
        FFCALL 48, dirname, type, status
        FFCALL 3, type
        FFCALL 3, status
        FFCALL 46, dirname, status
        FFCALL 3, status
        PRINT newline
        // The current directory.
        FFCALL 35, capacity, buffer, length, status
        FFCALL 3, status
        PRINT space
        PRINT buffer
        PRINT newline
        // Copy a file of the case's directory, replacing any earlier copy.
        FFCALL 52, source, copy, status
        FFCALL 3, status
        PRINT newline
        LINE 2
        RETURN

        DATA
        .balign 4
status:   .long 0xDEADBEEF
length:   .long 0
type:     .long 0
capacity: .long 300
buffer:   .fill 301, 2, 0
        CODE
        ZSTRING name, "SYSFF_GREETING"
        ZSTRING value, "hello there"
        ZSTRING missing, "SYSFF_NOT_SET"
        ZSTRING dirname, "made_here"
        ZSTRING source, "source.txt"
        ZSTRING copy, "copy.txt"
        ZSTRING open, "["
        ZSTRING close, "]"
        ZSTRING space, " "
        ZSTRING newline, "", 1
        PROGRAM_END main
