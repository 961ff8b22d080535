// String routines from compiled code: headers in the activation record, inline and block
// contents, copies, moves, appends, concatenations, pieces, searches and comparisons; each
// result is printed through a zero-terminated copy of its units.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "strings.mv"

#define SA 32           /* header with 8 bytes inline */
#define SB 64           /* header without inline area */
#define SC 96           /* header with 16 bytes inline */
#define SD 128          /* header with 16 bytes inline */
#define NUM 200

// Prints the string whose header is at ebp + off, then a line end.
.macro SHOW off
        lea esi, [ebp + \off]
        mov ecx, [esi]
        mov esi, [esi + 4]
        mov edi, offset textbuf
        cld
        rep movsw
        mov word ptr [edi], 0
        PRINT textbuf
        PRINT newline
.endm

.macro SHOWNUM reg
        mov [number], \reg
        FFCALL 3, number
        PRINT newline
.endm

.macro INIT off, size
        lea edi, [ebp + \off]
        mov ecx, \size
        call RTSStringHeaderInitialize
.endm

.macro ASSIGN off, label, count
        lea edi, [ebp + \off]
        mov esi, offset \label
        mov ecx, \count
        call RTSStringAssign
.endm

        PROC main, 9
        EH_FRAME
        LINE 1
        INIT SA, 8
        INIT SB, 0
        INIT SC, 16
        INIT SD, 16
        // Five units leave the 8-byte inline area.
        ASSIGN SA, hello, 5
        SHOW SA
        lea edi, [ebp + SA]
        mov esi, [edi + 4]
        mov ecx, [edi]
        mov ax, '!'
        call RTSStringAppend
        SHOW SA
        // C := A & " world"
        lea edi, [ebp + SC]
        lea esi, [ebp + SA]
        mov ecx, -1
        mov edx, offset world
        mov eax, 6
        call RTSStringConcatenate
        SHOW SC
        // B := C (copy)
        lea edi, [ebp + SB]
        lea esi, [ebp + SC]
        mov ecx, -1
        call RTSStringAssign
        SHOW SB
        // C := A & C: the second part is the destination itself.
        lea edi, [ebp + SC]
        lea esi, [ebp + SA]
        mov ecx, -1
        mov edx, edi
        mov eax, -1
        call RTSStringConcatenate
        SHOW SC
        // C := C & C
        lea edi, [ebp + SC]
        mov esi, edi
        mov ecx, -1
        mov edx, edi
        mov eax, -1
        call RTSStringConcatenate
        SHOW SC
        LINE 2
        // D := C(7, 6), D := the 5 units before position 13 of C, D := C from position 31
        lea edi, [ebp + SD]
        lea esi, [ebp + SC]
        mov edx, 7
        mov ecx, 6
        call RTSStringSubstring
        SHOW SD
        lea edi, [ebp + SD]
        lea esi, [ebp + SC]
        mov edx, 13
        mov ecx, 5
        call RTSStringSegment
        SHOW SD
        lea edi, [ebp + SD]
        lea esi, [ebp + SC]
        mov ecx, 31
        call RTSStringRest
        SHOW SD
        // D := the first 3 units of itself, in place
        lea edi, [ebp + SD]
        mov esi, edi
        mov ecx, 3
        call RTSStringPrefix
        SHOW SD
        // A := "abc" from stack words
        push 'a'
        push 'b'
        push 'c'
        lea edi, [ebp + SA]
        mov ecx, 3
        call RTSMakeStringTOS
        SHOWNUM edx
        SHOW SA
        LINE 3
        // Searches in C: "orl" from 1, from 15, from 30
        ASSIGN SD, orl, 3
        lea edi, [ebp + SD]
        lea esi, [ebp + SC]
        mov eax, 1
        call RTSStringFindNext
        SHOWNUM eax
        lea edi, [ebp + SD]
        lea esi, [ebp + SC]
        mov eax, 15
        call RTSStringFindNext
        SHOWNUM eax
        lea edi, [ebp + SD]
        lea esi, [ebp + SC]
        mov eax, 30
        call RTSStringFindNext
        SHOWNUM eax
        // Size, character 2 of C, comparisons
        lea edi, [ebp + SC]
        call RTSStringSize
        SHOWNUM eax
        lea esi, [ebp + SC]
        mov eax, [esi]
        mov edx, [esi + 4]
        mov ecx, 2
        call RTSStringApply
        SHOWNUM eax
        mov esi, [ebp + SB + 4]
        mov edx, [ebp + SB]
        mov edi, [ebp + SC + 4]
        mov ecx, 12
        call RTSStringCompare
        setz al
        movzx eax, al
        SHOWNUM eax
        mov esi, [ebp + SB + 4]
        mov edx, [ebp + SB]
        mov edi, offset hello
        mov ecx, 12
        call RTSStringCompare
        setz al
        movzx eax, al
        SHOWNUM eax
        LINE 4
        // Move B into D, resize D, destroy everything
        lea edi, [ebp + SD]
        lea esi, [ebp + SB]
        call RTSStringMove
        SHOW SD
        lea edi, [ebp + SD]
        mov eax, 5
        call RTSStringResize
        SHOW SD
        lea edi, [ebp + SA]
        call RTSStringHeaderDestroy
        lea edi, [ebp + SB]
        call RTSStringHeaderDestroy
        lea edi, [ebp + SC]
        call RTSStringHeaderDestroy
        lea edi, [ebp + SD]
        call RTSStringHeaderDestroy
        LINE 5
        RETURN

        DATA
        .balign 4
number: .long 0
hello:  .short 'H', 'e', 'l', 'l', 'o', '!', ' ', 'w', 'o', 'r', 'l', 'd'
world:  .short ' ', 'w', 'o', 'r', 'l', 'd'
orl:    .short 'o', 'r', 'l'
        ZSTRING newline, "", 1
        .balign 4
textbuf: .skip 256
        CODE

        PROGRAM_END main
