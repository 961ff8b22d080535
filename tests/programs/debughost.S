// A debugger front-end: starts the debuggee named by its own arguments under the debugger host
// (foreign functions 2001 to 2004) and drives one whole session over the four events and the
// data pipe: identification, breakpoints by line, errors of the host and of the debuggee, a run
// to each breakpoint with its program counter, line and backtrace, restarts and single steps,
// a break-all while the workers compute, the removal of the breakpoints and the steps to the end
// with the debuggee's exit status.  Every reply is printed.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "debughost.inc"

        SOURCE_FILE "debughost.mv"

.macro SHOW label
        FFCALL 3, \label
.endm
.macro SHOWNOTE
        PRINT s_note
        SHOW nkind
.endm
// Prints the word at label minus the word at base.
.macro SHOWDIFF label, base
        mov eax, [\label]
        sub eax, [\base]
        mov [diff], eax
        SHOW diff
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        mov dword ptr [cmdlen], 2000
        FFCALL 51, cmdline, cmdlen
        mov eax, [cmdlen]
        mov word ptr [cmdline + 2 * eax], 0
        FFCALL 2004, version
        PRINT s_version
        SHOW version
        PRINT newline
        FFCALL 25, pipename, openmode, pipemode, one, bufsize, bufsize, zero, datapipe, status
        EV_INIT ready, -1
        EV_INIT cmdev, -1
        EV_INIT taken, -1
        EV_INIT note, -1
        EV_INIT connev, -1
        FFCALL 2002, ready, cmdev, taken, note
        FFCALL 2001, cmdline
        // The host keeps its own copy of the command line.
        mov word ptr [cmdline], 0
        FFCALL 26, datapipe, connstatus, connev
        LINE 2
        // Identification, then the data pipe.
        call wait_note
        SHOWNOTE
        PRINT newline
        EVWAIT connev
        CMD 7
        call read_word
        PRINT s_workers
        SHOW dataword
        PRINT newline

        LINE 3
        // Before the first run: breakpoints, freeze and unfreeze, worker states, errors.
        CMD 16, 1, 10
        call read_msg
        call read_word
        mov eax, [dataword]
        mov [a10], eax
        CMD 16, 1, 5
        call read_msg
        call read_word
        mov eax, [dataword]
        mov [a5], eax
        CMD 4, [a10]
        call read_msg
        CMD 4, [a10]
        call read_msg
        CMD 4, [a5]
        call read_msg
        CMD 1, 0
        call read_msg
        CMD 11, 0
        call read_msg
        CMD 2, 0
        call read_msg
        CMD 11, 0
        call read_msg
        CMD 11, 99
        call read_msg
        CMD 10
        call read_msg
        CMD 3
        call read_msg

        LINE 4
        // Run to the breakpoint of line 10; the freeze sent while running is refused.
        CMD 9
        CMD 1, 0
        call wait_note
        SHOWNOTE
        SHOWDIFF na, a10
        PRINT newline
        mov eax, [nb]
        mov [worker], eax
        call read_msg
        call where
        CMD 18, [worker]
        call read_msg
        call read_msg
        CMD 10
        call read_msg

        LINE 5
        // Restart from the breakpoint and step one line: back in main at line 3.
        CMD 17, [worker]
        call read_msg
        CMD 8, [worker]
        call read_msg
        call wait_note
        SHOWNOTE
        PRINT newline
        mov eax, [nb]
        mov [worker], eax
        call where

        LINE 6
        // On to the second call of tick, where the breakpoint is armed again; remove it.
        CMD 9
        call wait_note
        SHOWNOTE
        SHOWDIFF na, a10
        PRINT newline
        mov eax, [nb]
        mov [worker], eax
        CMD 6, [a10]
        call read_msg
        CMD 6, [a10]
        call read_msg
        CMD 17, [worker]
        call read_msg

        LINE 7
        // Break all while the workers compute, then on to the breakpoint of line 5.
        CMD 9
        CMD 10
        call read_msg
        CMD 11, 0
        call read_msg
        CMD 9
        call wait_note
        SHOWNOTE
        SHOWDIFF na, a5
        PRINT newline
        mov eax, [nb]
        mov [worker], eax
        CMD 6, [a5]
        call read_msg
        CMD 17, [worker]
        call read_msg

        LINE 8
        // Two more single steps: from line 5 to line 6, then out of main to the end.
        CMD 8, [worker]
        call read_msg
        call wait_note
        SHOWNOTE
        PRINT newline
        mov eax, [nb]
        mov [worker], eax
        call where
        CMD 8, [worker]
        call read_msg
        call wait_note
        SHOWNOTE
        SHOW na
        PRINT newline
        FFCALL 27, datapipe
        PRINT s_done
        LINE 9
        RETURN

// The program counter of the worker and its line.
where:
        CMD 15, [worker]
        call read_msg
        call read_word
        mov eax, [dataword]
        mov [pc], eax
        CMD 12, [pc]
        call read_word
        mov eax, [dataword]
        mov [file], eax
        call read_word
        PRINT s_at
        SHOW file
        SHOW dataword
        PRINT newline
        ret

        DEBUGHOST_ROUTINES

        DATA
        .balign 16
connev: .long 0, 0, 0, 0, 0
        .balign 4
datapipe:   .long 0
status:     .long 0
connstatus: .long 0
version:    .long 0
cmdlen:     .long 0
one:        .long 1
bufsize:    .long 4096
openmode:   .long 0x00080001
pipemode:   .long 0
a10:        .long 0
a5:         .long 0
worker:     .long 0
pc:         .long 0
file:       .long 0
diff:       .long 0
cmdline:    .fill 4002, 1, 0
        CODE
        DEBUGHOST_DATA
        ZSTRING pipename, "RTSToDebuggerData"
        ZSTRING s_version, "version "
        ZSTRING s_workers, "workers "
        ZSTRING s_note, "note "
        ZSTRING s_at, "at "
        ZSTRING s_done, "done", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
