// The disaster stop, reached from RTSC_C_Disaster.  It sits alone in a library member that
// the link reads after the run-time objects, so a test program may give its own.
#include "RTSPrelude.inc"

        .text

// From RTSC_C_Disaster: esi = message (UTF-16), eax = the PC.
        .globl  _RTSDisaster
        .p2align 4
_RTSDisaster:
        call    _RTSStopAllWorkersKeepGrain
        mov     dword ptr [_gExitStatus], 17
        mov     edx, esp
        xor     ecx, ecx
        cmp     esp, STACK_LIMIT
        jb      1f
        cmp     esp, STACK_BASE
        jb      2f
1:      mov     ecx, 1
        mov     esp, NATIVE_SP
2:      push    ebx
        push    ecx
        push    edx
        push    eax
        push    esi
        call    _RTSC_StopDisasterReport
        int3

