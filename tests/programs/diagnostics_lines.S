// Line entries for the location printers: in one file a following line, a jump of three lines
// and a switch of file; names with two "/", none, and a trailing "/"; a procedure without a
// name.  Returns at once when run.
#include "m0b.inc"

        SOURCE_FILE "src/app/main.mv"           // file 0
        SOURCE_FILE "plain.mv"                  // file 1
        SOURCE_FILE "dir/"                      // file 2

        PROC main, 5
        LINE 10, 0
        nop
        nop
        nop
        nop
        LINE 11, 0
        nop
        nop
        LINE 14, 0
        nop
        LINE 3, 1
        call inner
        LINE 4, 1
        RETURN

        PROC inner, 6, 0
        LINE 7, 2
        nop
        RETURN

        PROGRAM_END main
