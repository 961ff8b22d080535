// Prints one value of every kind a line, then the registers that the PUT routines keep.
#include "m0b.inc"

        SOURCE_FILE "puttext_values.mv"

        PROC main, 5
        LINE 2
        mov esi, 0x5151A5A5
        mov edi, 0x7E7E0101
        mov eax, 0xFFFFFFFB
        call RTSPutInteger
        call RTSPutSpace
        mov eax, 0
        call RTSPutInteger
        call RTSPutSpace
        mov eax, 5
        call RTSPutInteger
        call RTSPutSpace
        mov eax, 0x80000000
        call RTSPutInteger
        call RTSPutNewline
        LINE 3
        mov eax, 0
        call RTSPutNatural
        call RTSPutSpace
        mov eax, 0xFFFFFFFF
        call RTSPutNatural              // eax is kept: the same value twice
        call RTSPutNatural
        call RTSPutNewline
        LINE 4
        mov eax, 255
        call RTSPutNaturalHexadecimal
        call RTSPutSpace
        mov eax, 0
        call RTSPutNaturalHexadecimal
        call RTSPutSpace
        mov eax, 0xDEADBEEF
        call RTSPutNaturalHexadecimal
        call RTSPutNewline
        LINE 5
        mov eax, 0
        call RTSPutBoolean
        mov eax, 1
        call RTSPutBoolean
        mov eax, 0xFFFFFFFF
        call RTSPutBoolean
        call RTSPutNewline
        LINE 6
        mov edx, 0x3FF80000             // 1.5
        mov eax, 0
        call RTSPutFloat
        call RTSPutSpace
        mov edx, 0xC0090000             // -3.125
        mov eax, 0
        call RTSPutFloat
        call RTSPutSpace
        mov edx, 0x80000000             // -0.0 keeps its sign
        mov eax, 0
        call RTSPutFloat
        call RTSPutNewline
        LINE 7
        mov edx, 0x7FF00000             // +infinity
        mov eax, 0
        call RTSPutFloat
        call RTSPutSpace
        mov edx, 0xFFF00000             // -infinity
        mov eax, 0
        call RTSPutFloat
        call RTSPutSpace
        mov edx, 0x7FF80000             // a quiet NaN
        mov eax, 0
        call RTSPutFloat
        call RTSPutNewline
        LINE 8
        mov eax, 'a'
        call RTSPutCharacter
        mov eax, 0x2028                 // a line end inside the text
        call RTSPutCharacter
        mov eax, 'b'
        call RTSPutCharacter
        call RTSPutNewline
        LINE 9
        push esi
        push edi
        mov edi, offset reftext
        push 0
        push edi
        push 5
        mov eax, esp
        call RTSPutReferenceString      // x, line end, y, blank, z
        push 0
        push edi
        push 0
        mov eax, esp
        call RTSPutReferenceString      // the empty string writes nothing
        cmp eax, esp                    // eax and edi are kept
        jne 1f
        cmp edi, offset reftext
        jne 1f
        call RTSPutBoolean
1:      add esp, 24
        pop edi
        pop esi
        call RTSPutNewline
        LINE 10
        mov eax, esi
        call RTSPutNaturalHexadecimal
        call RTSPutSpace
        mov eax, edi
        call RTSPutNaturalHexadecimal
        call RTSPutNewline
        LINE 11
        call RTSNCPUs
        call RTSPutNatural
        call RTSPutSpace
        call RTSClockInnS               // just after start-up: 2^52 plus under 2^32 ns
        cmp edx, 0x43300000
        sete al
        movzx eax, al
        call RTSPutBoolean
        call RTSClockInuS
        push edx
        push eax
        call RTSClockInuS               // microseconds do not go back
        sub eax, [esp]
        sbb edx, [esp + 4]
        lea esp, [esp + 8]
        setns al
        movzx eax, al
        call RTSPutBoolean
        call RTSPutNewline
        RETURN

        .text 2
        .balign 2, 0
reftext:
        .short 'x', 0x2028, 'y', ' ', 'z'
        .text m0b_sub

        PROGRAM_END main
