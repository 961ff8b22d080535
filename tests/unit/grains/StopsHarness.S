// Entries into the stops that never return, with the registers they expect, and the fixtures
// of the stop tests.  (The calls that return go through the shared register-call harness.)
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
