// SetThreadName(thread id, name): names a thread for a debugger by raising the naming
// exception, and catches that exception itself, so that without a debugger nothing happens.
#include "RTSPrelude.inc"

#define THREAD_NAMING_EXCEPTION 0x406D1388
#define EXCEPTION_UNWINDING_MASK 6

        .text
        .globl  _SetThreadName
        .p2align 4
_SetThreadName:
        push    ebp
        mov     ebp, esp
        push    offset _SetThreadNameHandler              // exception frame of our own
        push    SEH_HEAD
        mov     SEH_HEAD, esp
        push    0                                         // {0x1000, name, thread id, 0}
        push    dword ptr [ebp + 8]
        push    dword ptr [ebp + 12]
        push    0x1000
        mov     eax, esp
        push    eax
        push    4
        push    0
        push    THREAD_NAMING_EXCEPTION
        call    dword ptr [__imp__RaiseException@16]
        add     esp, 16
        pop     eax
        mov     SEH_HEAD, eax
        add     esp, 4
        pop     ebp
        ret

// Continues after the raise for the naming exception; leaves every other one to outer frames.
        .p2align 4
_SetThreadNameHandler:
        mov     eax, [esp + 4]
        cmp     dword ptr [eax], THREAD_NAMING_EXCEPTION
        jne     1f
        test    dword ptr [eax + 4], EXCEPTION_UNWINDING_MASK
        jnz     1f
        xor     eax, eax                                  // continue execution
        ret
1:      mov     eax, 1                                    // continue search
        ret
