// The program pauses the stack-trace profiler by clearing RTSEnableProfileCodeFlag while it
// spins at line 2, and resumes it for the spin at line 3.  Prints "resumed" and returns
// (status 0).
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "profile_pause.mv"

#define SPIN 300000000

        PROC main, 6
        EH_FRAME
        LINE 1
        mov byte ptr [RTSEnableProfileCodeFlag], 0
        LINE 2
        mov ecx, SPIN
1:      dec ecx
        jnz 1b
        LINE 3
        mov byte ptr [RTSEnableProfileCodeFlag], 1
        mov ecx, SPIN
2:      dec ecx
        jnz 2b
        LINE 4
        PRINT resumed
        RETURN

        ZSTRING resumed, "resumed", 1

        PROGRAM_END main
