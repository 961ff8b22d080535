// The stack-trace profiler against damaged frames: the grain spins while its frame pointer or
// its record's link cell holds what no walk may follow (0, code, a misaligned or outside
// address, a link cell that leads back to its own record), then mends them, prints "intact" and
// returns (status 0).
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "profile_damaged.mv"

#define SPIN 150000000

.macro SPIN_HERE
        mov ecx, SPIN
1:      dec ecx
        jnz 1b
.endm

        PROC main, 6
        EH_FRAME
        LINE 1
        mov [saved_ebp], ebp
        mov eax, [ebp]
        mov [saved_cell], eax
        LINE 2
        xor ebp, ebp                            // no frame at all
        SPIN_HERE
        LINE 3
        mov ebp, offset main                    // a frame in the code
        SPIN_HERE
        LINE 4
        mov ebp, 0x12345                        // misaligned, outside dynamic data
        SPIN_HERE
        LINE 5
        mov ebp, [saved_ebp]
        mov dword ptr [ebp], 0x10               // a link cell outside dynamic data
        SPIN_HERE
        LINE 6
        lea eax, [ebp + 3]
        mov [ebp], eax                          // a misaligned link cell
        SPIN_HERE
        LINE 7
        mov [ebp], ebp                          // a link cell whose caller is the record itself
        SPIN_HERE
        LINE 8
        mov eax, [saved_cell]
        mov [ebp], eax
        PRINT intact
        RETURN

        DATA
        .balign 4
saved_ebp: .long 0
saved_cell: .long 0
        CODE
        ZSTRING intact, "intact", 1

        PROGRAM_END main
