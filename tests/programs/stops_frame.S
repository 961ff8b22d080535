// A main whose activation record (2^30 bytes) no allocator can give: the activation-record
// allocation stop ends the run.
#include "m0b.inc"

        SOURCE_FILE "stops_frame.mv"

        PROC main, 30
        LINE 2
        RETURN

        PROGRAM_END main
