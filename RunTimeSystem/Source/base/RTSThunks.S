// Register-preserving thunks: register-level routines reach the console and print helpers
// through these.  Each keeps eax, ebx, ecx, edx, esi, edi and ebp; words that the caller
// pushed stay for the caller to remove.  The format is the word nearest the return address.
#include "RTSPrelude.inc"

        .section .text$rtsc_m,"x"

// After the seven saves and the return address, the caller's k-th pushed word (0 = nearest).
#define SAVED_BYTES 28
#define CALLER_WORD(k) [esp + SAVED_BYTES + 4 + 4 * (k)]

.macro SAVE_REGISTERS
        push    eax
        push    ebx
        push    ecx
        push    edx
        push    esi
        push    edi
        push    ebp
.endm

.macro RESTORE_REGISTERS
        pop     ebp
        pop     edi
        pop     esi
        pop     edx
        pop     ecx
        pop     ebx
        pop     eax
.endm

// THUNK name, target, words: copies the caller's first `words` pushed words as the
// arguments of target.  Each push moves esp by the same 4 bytes as the next lower word
// lies below, so one address expression copies them all.
.macro THUNK name, target, words
        .globl  \name
        .p2align 4
\name:
        SAVE_REGISTERS
        .rept   \words
        push    dword ptr CALLER_WORD(\words - 1)
        .endr
        call    \target
        .if     \words
        add     esp, 4 * \words
        .endif
        RESTORE_REGISTERS
        ret
.endm

        THUNK   _RTSThunkConsoleLock, _RTSC_MIRVALDOThread_ConsoleLockStream, 0
        THUNK   _RTSThunkConsoleUnlock, _RTSC_MIRVALDOThread_ConsoleUnlockStream, 0
        THUNK   _RTSThunkConsoleLockDisasterNative, _RTSC_MIRVALDOThread_ConsoleLockStreamDisaster, 0
        THUNK   _RTSThunkPrintf, _RTSC_wprintf, 1
        THUNK   _RTSThunkPrintString, _RTSC_Print, 1
        THUNK   _RTSThunkPrintf1, _RTSC_wprintf, 2
        THUNK   _RTSThunkPrintf2, _RTSC_wprintf, 3

// eax = one UTF-16 code unit.
        .globl  _RTSThunkPutWideChar
        .p2align 4
_RTSThunkPutWideChar:
        SAVE_REGISTERS
        push    eax
        call    _RTSC_PutWideChar
        add     esp, 4
        RESTORE_REGISTERS
        ret

// As RTSThunkPrintf1, under the worker console lock.
        .globl  _RTSThunkPrintf1Locked
        .p2align 4
_RTSThunkPrintf1Locked:
        SAVE_REGISTERS
        call    _RTSC_MIRVALDOThread_ConsoleLockStream
        push    dword ptr CALLER_WORD(1)
        push    dword ptr CALLER_WORD(1)
        call    _RTSC_wprintf
        add     esp, 8
        call    _RTSC_MIRVALDOThread_ConsoleUnlockStream
        RESTORE_REGISTERS
        ret

// The only thunk that leaves a grain stack by itself: a disaster may be declared from
// anywhere.  On a grain stack it saves eax and ebp there, keeps esp in TLS_INDEX_TOS and
// runs on the worker's native stack; coming back, ebx is the current grain again.
        .globl  _RTSThunkConsoleLockDisaster
        .p2align 4
_RTSThunkConsoleLockDisaster:
        cmp     byte ptr [_gDisasterDeclared], 0
        jne     1f
        cmp     esp, STACK_LIMIT
        jb      2f
        cmp     esp, STACK_BASE
        jae     2f
        jmp     _RTSThunkConsoleLockDisasterNative
2:      push    eax
        push    ebp
        mov     TOS, esp
        mov     esp, NATIVE_SP
        call    _RTSThunkConsoleLockDisasterNative
        mov     esp, TOS
        pop     ebp
        pop     eax
        mov     ebx, GCB
1:      ret

// RTSC_C_Disaster(message): an ordinary function's fatal condition goes on in the stop of
// the register-level code with esi = the message and eax = the caller's return address.
        .globl  _RTSC_C_Disaster
        .p2align 4
_RTSC_C_Disaster:
        call    _RTSC_C_DisasterCheckLock
        mov     eax, [esp]
        mov     esi, [esp + 4]
        jmp     _RTSDisaster

// The bounds of the RTSCCode region.  The linker sorts the .text$ sections by name, so
// everything in .text$rtsc_m lies between these two.
        .section .text$rtsc_a,"x"
        .globl  _RTSCCodeStart
        .p2align 4
_RTSCCodeStart:
        int3
        ret

        .section .text$rtsc_z,"x"
        .globl  _RTSCCodeEnd
_RTSCCodeEnd:
        int3
        ret
