// The smallest program: a main that returns at once (exit status 0).
#include "m0b.inc"

        SOURCE_FILE "hello_return.mv"

        PROC main, 5
        LINE 1
        RETURN

        PROGRAM_END main
