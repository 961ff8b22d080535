// A team destroyed while a member still waits stops the program.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "teams_destroy_live.mv"

        PROC main, 8
        EH_FRAME
        LINE 1
        EV_INIT ev1, 0
        mov edi, offset t1
        call RTSTeamInitialize
        push offset t1
        push 0
        push offset waiter
        mov eax, 2000
        mov edi, offset byte0
        call RTSTeamDraft0
        add esp, 12
        LINE 2
        mov edi, offset t1
        call RTSTeamDestroy
        PRINT s_wrong
        RETURN

        PROC waiter, 5
        EH_FRAME
        mov edi, offset ev1 + 16
        call RTSEventWaitSingle1
        RETURN

        EVENT ev1, 1
        DATA
        .balign 4
t1:     .fill 8, 4, 0
byte0:  .long 0
        CODE
        ZSTRING s_wrong, "destroyed a live team", 1
        PROGRAM_END main
