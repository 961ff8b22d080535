// A named pipe in message mode between a server grain and a client process: the server grain
// waits for its client while another grain starts the client as a child process and waits for
// its exit. 10,000 messages of 4 to 12 bytes go back and forth; the
// server checks each and answers with a word made from it, the client checks every answer.
#include "m0b.inc"
#include "forks.inc"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)
#define MESSAGES 10000

.macro SHOW word
        FFCALL 3, \word
.endm

// Waits for the event at label ev after a read or a connect has signalled it, and makes it
// ready for the next call. eax = the event's value.
.macro WAIT_EVENT ev
        lea edi, [\ev + 0x10]
        call RTSEventWaitSingle1
.endm

.macro RESET_EVENT ev
        lea edi, [\ev]
        xor ecx, ecx
        call RTSEventInitialize
.endm

        SOURCE_FILE "files_pipe_process.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        FFCALL 25, pipename, openmode, pipemode, one, bufsize, bufsize, zero, server, status
        mov eax, [status]
        mov [createstatus], eax
        LINE 2
        call group
        LINE 3
        SHOW createstatus
        SHOW value
        SHOW connectstatus
        SHOW errors
        SHOW serversum
        SHOW childstatus
        PRINT newline
        FFCALL 31, server
        FFCALL 27, server
        LINE 4
        RETURN

        PROC group, 15
        EH_FRAME
        FORK ConcurrentFirst, REC(0), server_grain, PW
        FORK ConcurrentLast, REC(1), caller_grain
        RETURN

server_grain:
        RESET_EVENT sevent
        FFCALL 26, server, connectstatus, sevent
        WAIT_EVENT sevent
        mov [value], eax
1:      mov dword ptr [sbuf], 0
        mov dword ptr [sbuf + 4], 0
        mov dword ptr [sbuf + 8], 0
        RESET_EVENT sevent
        FFCALL 28, server, sbuf, twelve, sdone, sevent, sstatus
        WAIT_EVENT sevent
        cmp dword ptr [sstatus], 0
        jne 8f
        mov eax, [scount]
        xor edx, edx
        mov ecx, 9
        div ecx
        add edx, 4
        cmp edx, [sdone]
        jne 8f
        mov eax, [scount]
        cmp eax, [sbuf]
        je 2f
8:      lock inc dword ptr [errors]
2:      mov eax, [sbuf]
        xor eax, [sbuf + 4]
        mov [sreply], eax
        add [serversum], eax
        FFCALL 29, server, sreply, four, sdone, sstatus
        cmp dword ptr [sstatus], 0
        je 3f
        lock inc dword ptr [errors]
3:      inc dword ptr [scount]
        cmp dword ptr [scount], MESSAGES
        jb 1b
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie

caller_grain:
        FFCALL 58, commandline, childstatus
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie

        DATA
        .balign 16
sevent:        .fill 8, 4, 0
status:        .long 0xDEADBEEF
createstatus:  .long 0xDEADBEEF
connectstatus: .long 0xDEADBEEF
childstatus:   .long 0xDEADBEEF
value:         .long 0
server:        .long 0
errors:        .long 0
serversum:     .long 0
scount:        .long 0
sbuf:          .fill 4, 4, 0
sdone:         .long 0
sstatus:       .long 0
sreply:        .long 0
zero:          .long 0
one:           .long 1
four:          .long 4
twelve:        .long 12
bufsize:       .long 4096
openmode:      .long 3                 // duplex
pipemode:      .long 6                 // message type, message reads, waiting
        CODE
        ZSTRING pipename, "mvpipeprocess"
        ZSTRING commandline, "pipeclient mvpipeprocess 10000"
        ZSTRING newline, "", 1
        PROGRAM_END main
