// The debuggee of the debugger-host sessions: main calls a small procedure twice (lines 10 and
// 11), computes fib(FIB_N) with static forks (fib has no line entries), then writes the result
// and the number of ticks as two words into debuggee.out and ends with status 3.  Its console
// is a new one, which a test cannot read: the file and the status show what it did.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "debughost_target.mv"

#define FIB_N 31

        PROC main, 6
        EH_FRAME
        LINE 1
        nop
        LINE 2
        call tick
        LINE 3
        call tick
        LINE 4
        mov eax, FIB_N
        call fib
        mov [forked], eax
        LINE 5
        FFCALL 32, outname, access, share, disposition, attributes, handle, status
        FFCALL 29, handle, forked, eight, written, status
        FFCALL 27, handle
        FFCALL 54, three
        LINE 6
        RETURN

        PROC tick, 6
        LINE 10
        inc dword ptr [ticks]
        LINE 11
        RETURN

#include "fib.inc"

        DATA
        .balign 4
forked:     .long 0
ticks:      .long 0
handle:     .long 0
status:     .long 0
written:    .long 0
eight:      .long 8
three:      .long 3
access:     .long 0x40000000
share:      .long 0
disposition: .long 2
attributes: .long 0x80
        CODE
        ZSTRING outname, "debuggee.out"
        PROGRAM_END main
