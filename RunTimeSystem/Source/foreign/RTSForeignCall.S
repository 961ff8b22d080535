// RTSForeignCall: runs a foreign function's handler on the worker's native stack.
// In:  grain stack = [return address] [last argument] ... [first argument] [number]
//      ecx = number of argument words, ebx = current grain, ebp = current activation record.
// Out: number and arguments gone from the grain stack; ebx, ebp, edi unchanged.
#include "RTSPrelude.inc"
#include "ForeignLayout.h"


        .text
        .globl  _RTSForeignCall
        .p2align 4
_RTSForeignCall:
        DELAY_ABORT_ENTER
        mov     eax, THREAD_ID
        inc     dword ptr [_gDoNotInterruptCount + eax*4]
        pop     edx                                       // return address
        mov     esi, NATIVE_SP
        mov     eax, ecx
        test    ecx, ecx
        jz      2f
1:      sub     esi, 4                                    // last argument lands highest
        pop     dword ptr [esi]
        dec     ecx
        jnz     1b
2:      pop     ecx                                       // the function's number
        push    edx
        push    eax
        push    ebp
        mov     TOS, esp
        mov     esp, esi                                  // first argument on top
        mov     eax, THREAD_ID
        mov     [_gActivityCode + eax*4], ecx
        cmp     ecx, FF_LAST_NUMBER
        ja      3f
        call    dword ptr [_ForeignFunctionTable + ecx*4]
        jmp     4f
3:      call    _ff_Dummy                                 // beyond the table: as unassigned
4:      mov     esp, TOS                   // back to the grain stack
        pop     ebp
        pop     ecx
        mov     ebx, GCB
        mov     eax, THREAD_ID
        mov     dword ptr [_gActivityCode + eax*4], FF_ACTIVITY_NONE
        dec     dword ptr [_gDoNotInterruptCount + eax*4]
5:      cmp     dword ptr [_gDebuggerFreeze + eax*4], 1   // held by the debugger link
        je      5b
        DELAY_ABORT_LEAVE                                 // an abort came during the call
        cmp     dword ptr [_gTimeSliceRequest + eax*4], 0
        jne     6f
        ret
6:      mov     dword ptr [_gTimeSliceRequest + eax*4], 0
        push    edi                                       // a yield keeps only ebx, ebp, esp
        call    _RTSYield
.Lyield_return:
        pop     edi
        ret
// An exception handed to the grain while it waited in the yield: drop the saved edi and go on
// at the handler of the caller's return address.
.Lyield_handler:
        add     esp, 4
        jmp     _RTSPropagateException
.Lforeign_call_end:

        .section .rdata$rtseh_m, "dr"
        .balign 4
        .long   .Lyield_return, .Lyield_handler
        .long   .Lforeign_call_end, _ExceptionTableFailure
        .text
