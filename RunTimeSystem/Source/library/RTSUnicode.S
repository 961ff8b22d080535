// Classes and case maps of UTF-16 code units for compiled code: one table access each.
// Only the low 16 bits of eax are the code unit; the rest is ignored.
#include "RTSPrelude.inc"
        .text

// eax = bit c of the bitmap (0 or 1); ecx and the flags change.
.macro CLASS name, bits
        .p2align 4
        .globl  _\name
_\name:
        movzx   eax, ax
        mov     ecx, eax
        shr     ecx, 5
        mov     ecx, [_\bits + 4 * ecx]
        bt      ecx, eax
        sbb     eax, eax
        neg     eax
        ret
.endm

// eax = entry c of the map.
.macro CASE_MAP name, map
        .p2align 4
        .globl  _\name
_\name:
        movzx   eax, ax
        movzx   eax, word ptr [_\map + 2 * eax]
        ret
.endm

        .p2align 4
        .globl  _RTSCharacterOrdinal
_RTSCharacterOrdinal:
        RTS_EH_ENTRY _RTSCharacterOrdinal, _RTSPropagateException
        ret

        CLASS   RTSIsKnownCharacter, RTSKnownCharacterBits
        CLASS   RTSIsLetterUppercase, RTSUppercaseLetterBits
        CLASS   RTSIsLetterLowercase, RTSLowercaseLetterBits
        CLASS   RTSIsLetterOther, RTSOtherLetterBits
        CLASS   RTSIsLetter, RTSLetterBits
        CASE_MAP RTSLowercase, RTSLowercaseMap
        CASE_MAP RTSUppercase, RTSUppercaseMap
