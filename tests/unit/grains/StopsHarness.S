// Entries into the stops with the registers they expect, for the stop tests.
#include "RTSLayout.h"
        .intel_syntax noprefix

        .data
        .balign 4
        .globl  _gHarnessIn, _gHarnessOut
_gHarnessIn:    .long 0, 0, 0, 0, 0, 0, 0       // eax ebx ecx edx esi edi ebp
_gHarnessOut:   .long 0, 0, 0, 0, 0, 0, 0, 0    // the same, then esp - the esp before
typedName:      .short 'T', 'y', 'p', 'e', 'd', 0x2028, 'n', 'a', 'm', 'e'
countName:      .short 'C', 'o', 'u', 'n', 't'
wrongName:      .short 'W', 'r', 'o', 'n', 'g'

        .text
// void HarnessStopCore(int keepGrain): the stop core with every register set from gHarnessIn.
        .globl  _HarnessStopCore
_HarnessStopCore:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 20]
        push    eax
        mov     eax, [_gHarnessIn]
        mov     ebx, [_gHarnessIn + 4]
        mov     ecx, [_gHarnessIn + 8]
        mov     edx, [_gHarnessIn + 12]
        mov     esi, [_gHarnessIn + 16]
        mov     edi, [_gHarnessIn + 20]
        mov     ebp, [_gHarnessIn + 24]
        cmp     dword ptr [esp], 0
        lea     esp, [esp + 4]
        mov     [_gHarnessOut + 28], esp
        jne     1f
        call    _RTSStopAllWorkers
        jmp     2f
1:      call    _RTSStopAllWorkersKeepGrain
2:      mov     [_gHarnessOut], eax
        mov     [_gHarnessOut + 4], ebx
        mov     [_gHarnessOut + 8], ecx
        mov     [_gHarnessOut + 12], edx
        mov     [_gHarnessOut + 16], esi
        mov     [_gHarnessOut + 20], edi
        mov     [_gHarnessOut + 24], ebp
        sub     [_gHarnessOut + 28], esp
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

// void HarnessTopLevel(void *exceptionObject): enters the unhandled-exception stop.
        .globl  _HarnessTopLevel
_HarnessTopLevel:
        mov     edi, [esp + 4]
        jmp     _TopLevelExceptionHandler

// void HarnessJump(void *stop): enters a stop that takes no registers.
        .globl  _HarnessJump
_HarnessJump:
        mov     eax, [esp + 4]
        add     esp, 4
        jmp     eax

// Name routine of the test descriptor: "Typed<LS>name" when eax is the argument block of the
// object in gHarnessIn, "Count" when eax:edx are its two argument words, otherwise "Wrong".
        .globl  _HarnessNameRoutine
_HarnessNameRoutine:
        mov     ecx, [_gHarnessIn + 20]
        lea     esi, [ecx + 12]
        cmp     eax, esi
        je      1f
        cmp     eax, [ecx + 12]
        jne     3f
        cmp     edx, [ecx + 16]
        jne     3f
        mov     dword ptr [edi], 5
        mov     dword ptr [edi + 4], offset countName
        ret
1:      mov     dword ptr [edi], 10
        mov     dword ptr [edi + 4], offset typedName
        ret
3:      mov     dword ptr [edi], 5
        mov     dword ptr [edi + 4], offset wrongName
        ret

// Thread-local slot k of the calling thread.
        .globl  _HarnessSetSlot
_HarnessSetSlot:
        mov     eax, [esp + 4]
        mov     ecx, [esp + 8]
        mov     fs:[TLS_SLOT_BASE + 4 * eax], ecx
        ret

// void HarnessStartEnd(void *exceptionObject): enters the handler of the main grain's range.
        .globl  _HarnessStartEnd
_HarnessStartEnd:
        mov     edi, [esp + 4]
        jmp     _RTSStartEndHandler

// void HarnessStringIndex(uint32_t value, uint32_t length): the string index stop as a string
// routine enters it, with a return address on top.
        .globl  _HarnessStringIndex
_HarnessStringIndex:
        mov     ecx, [esp + 4]
        mov     edx, [esp + 8]
        push    0x1234
        jmp     _RTSStringIndexError

// void HarnessTerminate(void): the end of an application-error report with PC 0x1234.
        .globl  _HarnessTerminate
_HarnessTerminate:
        mov     eax, 0x1234
        mov     edx, esp
        jmp     _RTSTerminateApplicationError

// void HarnessEnter(void *stop, const uint32_t *words, uint32_t n, uint32_t eax, uint32_t ebx,
//                   uint32_t ebp): pushes words[n-1] .. words[0] (words[0] on top), loads the
// registers and jumps to the stop, as a register-level routine does.
        .globl  _HarnessEnter
_HarnessEnter:
        mov     esi, [esp + 8]
        mov     ecx, [esp + 12]
        mov     edi, [esp + 4]
        mov     eax, [esp + 16]
        mov     ebx, [esp + 20]
        mov     ebp, [esp + 24]
1:      jecxz   2f
        push    dword ptr [esi + 4 * ecx - 4]
        dec     ecx
        jmp     1b
2:      jmp     edi

// uint32_t HarnessInCodeOrRegion(uint32_t pc): 1 when the helper sets the zero flag; fails the
// register check with 2 when it changed a register.
        .globl  _HarnessInCodeOrRegion
_HarnessInCodeOrRegion:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     eax, [esp + 20]
        mov     ebx, 0x22
        mov     ecx, 0x33
        mov     edx, 0x44
        mov     esi, 0x55
        mov     edi, 0x66
        mov     ebp, 0x77
        push    eax
        call    _RTSIsPCInCodeOrRegion
        setz    cl
        movzx   ecx, cl
        pop     edx
        cmp     eax, edx
        jne     1f
        cmp     ebx, 0x22
        jne     1f
        cmp     esi, 0x55
        jne     1f
        cmp     edi, 0x66
        jne     1f
        cmp     ebp, 0x77
        jne     1f
        mov     eax, ecx
        jmp     2f
1:      mov     eax, 2
2:      pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret

// void HarnessPrintCharacters(const uint16_t *units, uint32_t count)
        .globl  _HarnessPrintCharacters
_HarnessPrintCharacters:
        push    esi
        mov     esi, [esp + 8]
        mov     ecx, [esp + 12]
        call    _RTSPrintCharacters
        pop     esi
        ret
