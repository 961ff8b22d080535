// The register-level locators: program counter to source position, and the dynamic-data test.
#include "RTSPrelude.inc"
#include "debug/RTSDiagnostics.h"

        .text

        .globl  _RTSPCToLocation, _RTSIsDynamicDataAddress

// eax = PC -> ecx = file << 16 | line, edx = the next-line word.  Only ecx and edx change.
        .p2align 4
_RTSPCToLocation:
        cmp     eax, [_gLoadedCodeStart]
        jb      .Lnot_loaded
        cmp     eax, [_gLoadedCodeEnd]
        jae     .Lnot_loaded
        push    esi
        push    edi
        push    ebx
        mov     esi, [_gLineTable]
        mov     ebx, [_gLineTableCount]
        test    ebx, ebx
        jz      .Lno_lines
        xor     ecx, ecx                        // lower bound
        // ebx = upper bound (exclusive)
1:      mov     edi, ebx
        sub     edi, ecx
        shr     edi, 1
        jz      2f
        add     edi, ecx                        // middle entry
        cmp     eax, [esi + 8*edi]
        jb      3f
        mov     ecx, edi
        jmp     1b
3:      mov     ebx, edi
        jmp     1b
2:      mov     ebx, [_gLineTableCount]
        mov     edx, NEXT_LINE_FIRST_ENTRY
        test    ecx, ecx
        jz      4f
        lea     edi, [ecx + 1]
        xor     edx, edx
        cmp     edi, ebx
        jae     4f                              // the last entry of the table
        mov     edx, [esi + 8*edi + 4]
        mov     edi, [esi + 8*ecx + 4]
        xor     edi, edx
        shr     edi, LOCATION_FILE_SHIFT
        jz      5f
        xor     edx, edx                        // the next entry belongs to another file
        jmp     4f
5:      and     edx, 0xFFFF
4:      mov     ecx, [esi + 8*ecx + 4]
        pop     ebx
        pop     edi
        pop     esi
        ret
.Lno_lines:
        // A program without line entries: nothing names the PC.
        mov     ecx, LOCATION_UNCLASSIFIABLE << LOCATION_FILE_SHIFT
        mov     edx, NEXT_LINE_FIRST_ENTRY
        pop     ebx
        pop     edi
        pop     esi
        ret
.Lnot_loaded:
        mov     edx, eax
        shr     edx, 16
        mov     ecx, LOCATION_RTS_ASM << LOCATION_FILE_SHIFT
        cmp     eax, offset _RTSAsmCodeStart
        jb      1f
        cmp     eax, offset _RTSAsmCodeEnd
        jb      9f
1:      mov     ecx, LOCATION_RTS_C << LOCATION_FILE_SHIFT
        cmp     eax, offset _RTSCCodeStart
        jb      2f
        cmp     eax, offset _RTSCCodeEnd
        jb      9f
2:      mov     ecx, LOCATION_DYNAMIC_DATA << LOCATION_FILE_SHIFT
        call    _RTSIsDynamicDataAddress
        jc      9f
        mov     ecx, LOCATION_UNUSED_TOP << LOCATION_FILE_SHIFT
9:      ret

// eax = address -> carry set when it lies in dynamic data.  Every register is kept.
        .p2align 4
_RTSIsDynamicDataAddress:
        cmp     eax, DYNAMIC_DATA_LOWEST
        jb      .Lnot_dynamic
        cmp     eax, DYNAMIC_DATA_ABOVE
        jae     .Lnot_dynamic
        cmp     eax, [_gMainStackBlockStart]
        jb      1f
        cmp     eax, [_gMainStackBlockEnd]
        jb      .Ldynamic
1:      push    ecx
        mov     ecx, [_gDynamicDataPages]
        test    ecx, ecx                        // no bitmap before the general pool exists
        jz      2f
        push    eax
        shr     eax, 16
        bt      dword ptr [ecx], eax
        pop     eax
        pop     ecx
        ret
2:      pop     ecx
.Lnot_dynamic:
        clc
        ret
.Ldynamic:
        stc
        ret
