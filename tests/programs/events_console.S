// Console input on helper threads: a line (ff 2), an unsigned number (ff 4) and a float
// (ff 22), each completed through an event that the grain waits on; then a line at the end of
// the input, which reads nothing.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "events_console.mv"

.macro AWAIT
        mov edi, offset E + 16
        call RTSEventWaitSingle1
        mov [status], eax
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        EV_INIT E, 0
        mov dword ptr [length], 40
        FFCALL 2, buffer, length, E
        AWAIT
        PRINT s_line
        PUTWORD length
        PRINT buffer

        EV_INIT E, 0
        FFCALL 4, number, E
        AWAIT
        PRINT s_number
        PUTWORD number

        EV_INIT E, 0
        FFCALL 22, real, E
        AWAIT
        PRINT s_float
        FFCALL 3, real + 4
        FFCALL 3, real
        PRINT newline

        // The rest of the input: one more line, then the end.
        EV_INIT E, 0
        mov dword ptr [length], 40
        FFCALL 2, buffer, length, E
        AWAIT
        PRINT s_line
        PUTWORD length
        EV_INIT E, 0
        mov dword ptr [length], 40
        mov dword ptr [buffer], 0x00580058
        FFCALL 2, buffer, length, E
        AWAIT
        PRINT s_end
        PUTWORD length
        PRINT s_status
        PUTWORD status
        RETURN

        DATA
        .balign 8
real:   .long 0x11111111, 0x22222222
number: .long 0
length: .long 0
status: .long 0
buffer: .fill 41, 2, 0x58
        .short 0
        CODE
        EVENT E, 1
        ZSTRING s_line, "line of length "
        ZSTRING s_number, "number "
        ZSTRING s_float, "float bits "
        ZSTRING s_end, "at the end: length "
        ZSTRING s_status, "signalled with "
        ZSTRING newline, "", 1
        PROGRAM_END main
