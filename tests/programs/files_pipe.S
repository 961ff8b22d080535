// A named pipe in message mode between two grains of one program. The client end is opened
// before the server waits for it, so the wait ends at once with success. Then a server grain
// and a client grain exchange 10,000 messages of 4 to 12 bytes: the server checks each message
// and answers with a word made from it, and both sides add up the answers.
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

        SOURCE_FILE "files_pipe.mv"

        PROC main, 6
        EH_FRAME
        LINE 1
        FFCALL 25, pipename, openmode, pipemode, one, bufsize, bufsize, zero, server, status
        SHOW status
        FFCALL 32, fullname, access, zero, openexisting, zero, client, status
        SHOW status
        FFCALL 34, client, readmessage, zero, zero, status
        SHOW status
        RESET_EVENT mainevent
        FFCALL 26, server, status, mainevent
        WAIT_EVENT mainevent
        mov [value], eax
        SHOW value
        SHOW status
        PRINT newline
        LINE 2
        call group
        LINE 3
        SHOW errors
        SHOW serversum
        SHOW clientsum
        PRINT newline
        FFCALL 31, server
        FFCALL 27, client
        FFCALL 27, server
        LINE 4
        RETURN

        PROC group, 15
        EH_FRAME
        FORK ConcurrentFirst, REC(0), server_grain, PW
        FORK ConcurrentLast, REC(1), client_grain
        RETURN

server_grain:
        mov dword ptr [sbuf], 0
        mov dword ptr [sbuf + 4], 0
        mov dword ptr [sbuf + 8], 0
        RESET_EVENT sevent
        FFCALL 28, server, sbuf, twelve, sdone, sevent, sstatus
        WAIT_EVENT sevent
        cmp dword ptr [sstatus], 0
        jne 8f
        // One read, one whole message of the length it was written with.
        mov eax, [scount]
        xor edx, edx
        mov ecx, 9
        div ecx
        add edx, 4
        cmp edx, [sdone]
        jne 8f
        mov eax, [scount]
        cmp eax, [sbuf]
        je 1f
8:      lock inc dword ptr [errors]
1:      mov eax, [sbuf]
        xor eax, [sbuf + 4]
        mov [sreply], eax
        add [serversum], eax
        FFCALL 29, server, sreply, four, sdone, sstatus
        cmp dword ptr [sstatus], 0
        je 2f
        lock inc dword ptr [errors]
2:      inc dword ptr [scount]
        cmp dword ptr [scount], MESSAGES
        jb server_grain
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie

client_grain:
        mov eax, [ccount]
        mov [cbuf], eax
        imul eax, eax, 31
        add eax, 7
        mov [cbuf + 4], eax
        mov eax, [ccount]
        not eax
        mov [cbuf + 8], eax
        mov eax, [ccount]
        xor edx, edx
        mov ecx, 9
        div ecx
        add edx, 4
        mov [clength], edx
        FFCALL 29, client, cbuf, clength, cdone, cstatus
        cmp dword ptr [cstatus], 0
        je 3f
        lock inc dword ptr [errors]
3:      RESET_EVENT cevent
        FFCALL 28, client, creply, four, cdone, cevent, cstatus
        WAIT_EVENT cevent
        cmp dword ptr [cstatus], 0
        jne 4f
        cmp dword ptr [cdone], 4
        je 5f
4:      lock inc dword ptr [errors]
5:      mov eax, [creply]
        add [clientsum], eax
        inc dword ptr [ccount]
        cmp dword ptr [ccount], MESSAGES
        jb client_grain
        lea esi, [ebp + PW]
        jmp RTSConcurrentStaticGranuleDie

        DATA
        .balign 16
mainevent:    .fill 8, 4, 0
sevent:       .fill 8, 4, 0
cevent:       .fill 8, 4, 0
status:       .long 0xDEADBEEF
value:        .long 0
server:       .long 0
client:       .long 0
errors:       .long 0
serversum:    .long 0
clientsum:    .long 0
scount:       .long 0
sbuf:         .fill 4, 4, 0
sdone:        .long 0
sstatus:      .long 0
sreply:       .long 0
ccount:       .long 0
cbuf:         .fill 4, 4, 0
clength:      .long 0
cdone:        .long 0
cstatus:      .long 0
creply:       .long 0
zero:         .long 0
one:          .long 1
four:         .long 4
twelve:       .long 12
bufsize:      .long 4096
openmode:     .long 3                 // duplex
pipemode:     .long 6                 // message type, message reads, waiting
readmessage:  .long 2
access:       .long 0xC0000000
openexisting: .long 3
        .balign 2
fullname:     .short 92, 92, 46, 92, 0x70, 0x69, 0x70, 0x65, 92   // the pipe prefix
pipename:     .short 0x6D, 0x76, 0x66, 0x69, 0x6C, 0x65, 0x73, 0x70, 0x69, 0x70, 0x65, 0
        CODE
        ZSTRING newline, "", 1
        PROGRAM_END main
