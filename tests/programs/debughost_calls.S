// The debugger host's foreign functions on their own, chosen by the first letter of the
// program's argument: h the command handshake through TestGetNextUserCommand (one grain takes
// the command in the handler, another sends it), e StartDebuggee before SetDataPipeEvents,
// n StartDebuggee without a command line, z SetDataPipeEvents with a null event, s the control
// pipe's name already held by this process when the host creates it, b a session with the
// debuggee command line that follows the letter, whose first stop is a breakpoint in the
// run-time system.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "debughost.inc"

        SOURCE_FILE "debughost_calls.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

        PROC main, 15
        EH_FRAME
        LINE 1
        mov dword ptr [cmdlen], 100
        FFCALL 51, mode, cmdlen
        mov eax, [cmdlen]
        mov word ptr [mode + 2 * eax], 0
        EV_INIT ready, -1
        EV_INIT cmdev, -1
        EV_INIT taken, -1
        EV_INIT note, -1
        push 2004
        push 0
        mov ecx, 1
        call RTSForeignCall
        FFCALL 2004, version
        PRINT s_version
        FFCALL 3, version
        PRINT newline
        mov ax, [mode]
        cmp ax, 'h'
        je handshake
        cmp ax, 'e'
        je noevents
        cmp ax, 'n'
        je noline
        cmp ax, 'z'
        je nullevent
        cmp ax, 's'
        je squat
        cmp ax, 'b'
        je rtsbreak
        PRINT s_badmode
        jmp 9f
handshake:
        FFCALL 2002, ready, cmdev, taken, note
        FORK ConcurrentFirst, REC(0), taker, PW
        FORK ConcurrentLast, REC(1), sender
        PRINT s_sent
        jmp 9f
noevents:
        FFCALL 2001, line
        jmp 9f
noline:
        FFCALL 2002, ready, cmdev, taken, note
        push 2001
        push 0
        mov ecx, 1
        call RTSForeignCall
        jmp 9f
nullevent:
        push 2002
        push offset ready
        push 0
        push offset taken
        push offset note
        mov ecx, 4
        call RTSForeignCall
        jmp 9f
squat:
        FFCALL 25, squatname, openmode, pipemode, one, bufsize, bufsize, zero, datapipe, status
        FFCALL 3, status
        PRINT newline
        FFCALL 2002, ready, cmdev, taken, note
        FFCALL 2001, line
        // The host ends the run when it cannot create its pipes.
        mov dword ptr [sleeptime], 10000
        SLEEPMS sleeptime
        PRINT s_sent
        jmp 9f
rtsbreak:
        // A stop outside the loaded code holds the workers like any other: break-all is
        // refused and command 9 lets the debuggee run to its end.
        FFCALL 25, dataname, openmode, pipemode, one, bufsize, bufsize, zero, datapipe, status
        EV_INIT connev, -1
        FFCALL 2002, ready, cmdev, taken, note
        push 2001
        push offset mode + 4
        mov ecx, 1
        call RTSForeignCall
        FFCALL 26, datapipe, status, connev
        call wait_note
        call show_note
        EVWAIT connev
        CMD 9
        call wait_note
        call show_note
        CMD 10
        call read_msg
        // A restart the debuggee refuses brings no single step: the host goes on after a while.
        CMD 17, 99
        call read_msg
        CMD 9
        call wait_note
        call show_note
        FFCALL 27, datapipe
9:      LINE 2
        RETURN

show_note:
        PRINT s_note
        FFCALL 3, nkind
        cmp dword ptr [nkind], 12
        jne 1f
        FFCALL 3, na
1:      PRINT newline
        ret

taker:
        FFCALL 2003
        CHILD_END PW
sender:
        CMD 42, 7, 9
        CHILD_END PW

        DEBUGHOST_ROUTINES

        DATA
        .balign 4
datapipe:   .long 0
status:     .long 0
version:    .long 0
cmdlen:     .long 0
one:        .long 1
bufsize:    .long 1024
openmode:   .long 1
pipemode:   .long 0
sleeptime:  .long 0
        .balign 16
connev:     .long 0, 0, 0, 0, 0
mode:       .fill 202, 1, 0
        CODE
        DEBUGHOST_DATA
        ZSTRING line, "run nothing.m0b"
        ZSTRING squatname, "RTSToDebuggerControlPipe"
        ZSTRING s_version, "version "
        ZSTRING dataname, "RTSToDebuggerData"
        ZSTRING s_note, "note "
        ZSTRING s_sent, "sent", 1
        ZSTRING s_badmode, "bad mode", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
