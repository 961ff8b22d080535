// A finished grain's exception raised again in a grain that waited for it: nothing when it
// ended normally; otherwise a fresh copy at each call, a typed object's whole argument block
// included, in a block of the object's own class.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "propagate.mv"

#define LIST(k) fs:[M0B_AR_SLOT(k)]
#define EXCEPTION 0x3c

.macro CHECK cond:vararg
        cmp \cond
        jne wrong
.endm

        PROC main, 7
        EH_FRAME
        LINE 1
        mov dword ptr [finished + EXCEPTION], -1
        mov eax, offset finished
        call RTSGrainPropagate
        PRINT s_nothing
        mov dword ptr [finished + EXCEPTION], offset counted
        mov eax, offset finished
        EH_HERE first_caught
        call RTSGrainPropagate
first_caught:
        call check_copy
        mov [last_copy], edi
        // A second call while the first copy is still being handled: another copy.
        mov eax, offset finished
        EH_HERE second_caught
        call RTSGrainPropagate
second_caught:
        call check_copy
        cmp edi, [last_copy]
        je wrong
        call RTSAcknowledgeException
        mov edi, [last_copy]
        call RTSAcknowledgeException
        CHECK dword ptr [counted + 16], 0x22
        PRINT s_copies
        mov dword ptr [finished + EXCEPTION], offset typed_object
        mov eax, offset finished
        EH_HERE typed_caught
        call RTSGrainPropagate
typed_caught:
        CHECK dword ptr [edi + 4], offset arg_type
        CHECK dword ptr [edi + 12], 0x5A5A
        CHECK dword ptr [edi + 52], 1010
        mov [last_copy], edi
        call RTSAcknowledgeException
        mov eax, [last_copy]
        CHECK LIST(6), eax
        PRINT s_typed
        RETURN
wrong:
        EH_FRAME
        PRINT s_wrong
        RETURN

// edi = a copy of the counted object, not the object itself.
check_copy:
        cmp edi, offset counted
        je wrong
        CHECK dword ptr [edi], offset RTSEndOfEnumerationException
        CHECK dword ptr [edi + 12], 0x11
        CHECK dword ptr [edi + 16], 0x22
        ret

// The argument type's routines: the initialiser marks word 0, the copier copies words 1 to 10.
type_init:
        mov dword ptr [eax], 0x5A5A
        ret
type_copy:
        mov ecx, 1
1:      mov eax, [esi + 4 * ecx]
        mov [edi + 4 * ecx], eax
        inc ecx
        cmp ecx, 11
        jb 1b
        ret
type_final:
        ret

        DATA
        .balign 64
finished: .fill 47, 4, 0
counted: .long RTSEndOfEnumerationException, 2, 0, 0x11, 0x22, 0, 0, 0
typed_object: .long RTSEndOfEnumerationException, arg_type, 0
        .long 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010
arg_type: .long 44, 0, type_init, 0, type_final, type_copy
last_copy: .long 0
        CODE
        ZSTRING s_nothing, "a grain that ended normally: nothing raised", 1
        ZSTRING s_copies, "two calls: two copies", 1
        ZSTRING s_typed, "a typed object: copied whole into a block of its own class", 1
        ZSTRING s_wrong, "wrong", 1
        PROGRAM_END main
