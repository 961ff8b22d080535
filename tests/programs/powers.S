// Powers from compiled code: one line of natural powers, one of integer powers, one of float
// powers, one of the exceptions handled beside each call (Z zero to zero, D divide by zero,
// N negative base), then a power exception that no procedure handles.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "powers.mv"

.macro NAT b, e
        mov eax, \b
        mov ecx, \e
        call RTSNaturalPower
        call RTSPutNatural
        call RTSPutSpace
.endm

.macro INT b, e
        mov eax, \b
        mov ecx, \e
        call RTSIntegerPower
        call RTSPutFloat
        call RTSPutSpace
.endm

// Base and exponent as the high and low words of two doubles.
.macro FLT bh, bl, eh, el
        push \bh
        push \bl
        push \eh
        push \el
        call RTSFloatPower
        pop eax
        pop edx
        call RTSPutFloat
        call RTSPutSpace
.endm

// Prints the letter of the kind of the object in edi.
.macro LETTER
        mov eax, 'Z'
        cmp dword ptr [edi], offset RTSExponentiationZeroToZeroException
        je .Ll\@
        mov eax, 'D'
        cmp dword ptr [edi], offset RTSDivideByZeroException
        je .Ll\@
        mov eax, 'N'
        cmp dword ptr [edi], offset RTSExponentiationNegativeBaseException
        je .Ll\@
        mov eax, '?'
.Ll\@: call RTSPutCharacter
.endm

// After a call that must raise: the handler beside it prints the kind's letter; the words
// left on the stack (n) go.
.macro RAISED n
        EH_HERE .Lh\@
        mov eax, '!'
        call RTSPutCharacter
        jmp .Ldone\@
.Lh\@:  add esp, \n
        LETTER
        call RTSAcknowledgeException
.Ldone\@:
        EH_FRAME
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        NAT 2, 31
        NAT 2, 32
        NAT 3, 5
        NAT 0, 1
        NAT 5, 0
        NAT 0xFFFFFFFF, 3
        NAT 3, 0xFFFFFFFF
        call RTSPutNewline
        LINE 2
        INT -2, 3
        INT -2, 2
        INT 2, -1
        INT 7, 0
        INT 0, 5
        INT -1, 0x7FFFFFFF
        INT 10, 400
        INT 10, -400
        INT -3, -3
        call RTSPutNewline
        LINE 3
        FLT 0xC0000000, 0, 0x40080000, 0          // (-2.0)^3.0
        FLT 0, 0, 0x40040000, 0                   // 0.0^2.5
        FLT 0x40000000, 0, 0x3FE00000, 0          // 2.0^0.5
        FLT 0xC0000000, 0, 0x40000000, 0          // (-2.0)^2.0
        FLT 0x40000000, 0, 0x7FF00000, 0          // 2.0^inf
        FLT 0x40000000, 0, 0xFFF00000, 0          // 2.0^-inf
        FLT 0x7FF80000, 0, 0x3FF00000, 0          // NaN^1.0
        FLT 0x40240000, 0, 0x40740000, 0          // 10.0^320.0
        call RTSPutNewline
        LINE 4
        mov eax, 0
        mov ecx, 0
        call RTSNaturalPower
        RAISED 0
        mov eax, 0
        mov ecx, 0
        call RTSIntegerPower
        RAISED 0
        mov eax, 0
        mov ecx, -1
        call RTSIntegerPower
        RAISED 0
        push 0xC0200000                           // -8.0
        push 0
        push 0x3FD55555                           // 1/3
        push 0x55555555
        call RTSFloatPower
        RAISED 16
        push 0
        push 0
        push 0xBFF00000                           // 0.0^-1.0
        push 0
        call RTSFloatPower
        RAISED 16
        push 0
        push 0
        push 0
        push 0
        call RTSFloatPower
        RAISED 16
        call RTSSquareRootNegative
        RAISED 0
        call RTSPutNewline
        LINE 5
        call thrower
        RETURN

        PROC thrower, 5
        EH_FRAME
        LINE 30
        mov eax, 7
        mov ecx, 0
        call RTSNaturalPower
        mov eax, 0
        mov ecx, 0
        call RTSNaturalPower
        RETURN

        PROGRAM_END main
