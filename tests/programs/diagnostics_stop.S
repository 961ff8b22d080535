// A run-time check that fails three procedures deep, over two source files: main calls outer,
// outer calls inner (a procedure without a name), inner reports an array index out of bounds.
#include "m0b.inc"

        SOURCE_FILE "app/main.mv"               // file 0
        SOURCE_FILE "lib/util/lib.mv"           // file 1

        PROC main, 5
        LINE 2, 0
        nop
        LINE 3, 0
        call outer
        LINE 6, 0
        RETURN

        PROC outer, 6, "lib.outer"
        LINE 20, 1
        call inner
        LINE 21, 1
        RETURN

        PROC inner, 7, 0
        LINE 30, 1
        xor eax, eax
        call RTSArrayBoundsError
        LINE 31, 1
        RETURN

        PROGRAM_END main
