// Dynamic arrays from compiled code: placement inline and in blocks, kept elements across a
// bound change, overlapping block moves both ways, element routines that count their calls,
// Out Of Memory and an exception from an element routine handled beside the call with the
// delay-abort level back at 0, and the bounds stop.
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "arrays.mv"

#define H 0x40
#define G 0x80
#define BUF 0xC0

.macro NUM value:vararg
        mov eax, \value
        call RTSPutNatural
        call RTSPutSpace
.endm

// Element \i of the array at ebp + \h (4-byte elements, lower bound \lo).
.macro ELEM h, lo, i
        mov eax, [ebp + \h]
        NUM dword ptr [eax + 4 * (\i - \lo)]
.endm

// After a call that must raise Out Of Memory: the handler beside it prints M.
.macro OOM_HANDLED
        EH_HERE .Lh\@
        mov eax, '!'
        call RTSPutCharacter
        jmp .Ldone\@
.Lh\@:  mov eax, 'M'
        cmp dword ptr [edi], offset RTSOutOfMemoryException
        je .Lm\@
        mov eax, '?'
.Lm\@:  call RTSPutCharacter
        call RTSAcknowledgeException
.Ldone\@:
        EH_FRAME
.endm

.macro RESIZE_INIT lower, upper
        lea edi, [ebp + G]
        mov edx, \lower
        mov eax, \upper
        mov ecx, 8
        call RTSDynamicArray1DResizeNInitialize
.endm

        PROC main, 9
        EH_FRAME
        LINE 1
        lea edi, [ebp + H]
        xor eax, eax
        mov ecx, 9
        cld
        rep stosd
        lea edi, [ebp + H]
        xor edx, edx
        mov eax, 6
        mov ecx, 4
        call RTSDynamicArray1DResizeN
        lea eax, [ebp + H + 12]
        mov ecx, 'I'
        cmp [ebp + H], eax
        je 1f
        mov ecx, 'B'
1:      mov eax, ecx
        call RTSPutCharacter
        call RTSPutSpace
        mov edi, [ebp + H]
        mov ecx, 0
2:      lea eax, [ecx + 100]
        mov [edi + 4 * ecx], eax
        inc ecx
        cmp ecx, 6
        jne 2b
        lea edi, [ebp + H]
        xor edx, edx
        mov eax, 7
        call RTSDynamicArray1DResize1
        NUM dword ptr [ebp + H + 16]
        ELEM H, 0, 5
        lea edi, [ebp + H]
        xor edx, edx
        mov eax, 15
        mov ecx, 4
        call RTSDynamicArray1DResizeNP1
        NUM dword ptr [ebp + H + 16]
        ELEM H, 0, 4
        lea edi, [ebp + H]
        mov edx, 3
        mov eax, 13
        mov ecx, 4
        call RTSDynamicArray1DResizeN
        ELEM H, 3, 3
        ELEM H, 3, 4
        ELEM H, 3, 5
        call RTSPutNewline

        LINE 2
        lea edi, [ebp + BUF]
        mov esi, offset letters
        mov ecx, 20
        rep movsb
        lea esi, [ebp + BUF]
        lea edi, [ebp + BUF + 1]
        mov ecx, 19
        call RTSMemoryMove
        call print_buf
        lea esi, [ebp + BUF + 3]
        lea edi, [ebp + BUF]
        mov ecx, 17
        call RTSMemoryMove
        call print_buf
        call RTSPutNewline

        LINE 3
        lea edi, [ebp + G]
        xor ecx, ecx
        xor edx, edx
        mov esi, offset descriptor
        call RTSDynamicArray1DInitializeEmpty
        RESIZE_INIT 0, 3
        call counts
        RESIZE_INIT 1, 3
        call counts
        RESIZE_INIT 1, 4
        call counts
        RESIZE_INIT 0, 100
        call counts
        mov eax, [ebp + G]
        NUM dword ptr [eax + 8]
        mov eax, [ebp + G]
        NUM dword ptr [eax + 16]
        mov eax, [ebp + G]
        NUM dword ptr [eax + 24]
        RESIZE_INIT 0, 0
        call counts
        call RTSPutNewline

        LINE 4
        lea edi, [ebp + H]
        xor edx, edx
        mov eax, 0x10000
        mov ecx, 0x10000
        call RTSDynamicArray1DResizeN
        OOM_HANDLED
        call RTSPutSpace
        NUM dword ptr [ebx + 0x18]
        lea edi, [ebp + G]
        xor edx, edx
        mov eax, 0x10000
        mov ecx, 0x10000
        call RTSDynamicArray1DResizeNInitialize
        OOM_HANDLED
        call RTSPutSpace
        NUM dword ptr [ebx + 0x18]
        // The initialise routine divides by zero on its third call: the exception leaves the
        // resize with the region closed and is handled here.
        mov dword ptr [fail_at], 3
        RESIZE_INIT 0, 5
        EH_HERE .Lz
        mov eax, '!'
        call RTSPutCharacter
        jmp .Lzdone
.Lz:    mov eax, 'Z'
        cmp dword ptr [edi], offset RTSDivideByZeroException
        je 1f
        mov eax, '?'
1:      call RTSPutCharacter
        call RTSAcknowledgeException
.Lzdone:
        EH_FRAME
        call RTSPutSpace
        NUM dword ptr [ebx + 0x18]
        call RTSPutNewline

        LINE 5
        lea edi, [ebp + H]
        mov edx, 5
        mov eax, 4
        mov ecx, 4
        call RTSDynamicArray1DResizeN
        LINE 6
        RETURN

// Prints the 20 bytes of the buffer.
print_buf:
        push esi
        lea esi, [ebp + BUF]
1:      movzx eax, byte ptr [esi]
        call RTSPutCharacter
        inc esi
        lea eax, [ebp + BUF + 20]
        cmp esi, eax
        jne 1b
        call RTSPutSpace
        pop esi
        ret

counts:
        NUM dword ptr [inits]
        NUM dword ptr [destroys]
        NUM dword ptr [copies]
        mov eax, '/'
        call RTSPutCharacter
        call RTSPutSpace
        ret

// Element routines of 8-byte elements: an element holds the serial number of its
// initialisation; copies carry it over.
elem_init:
        EH_HERE RTSPopNGotoEH100
        cmp dword ptr [fail_at], 0
        je 1f
        dec dword ptr [fail_at]
        jnz 1f
        xor edx, edx
        xor ecx, ecx
        div ecx
1:      mov eax, [esp + 4]
        inc dword ptr [serial]
        mov ecx, [serial]
        mov [eax], ecx
        inc dword ptr [inits]
        ret
elem_destroy:
        mov eax, [esp + 4]
        mov dword ptr [eax], 0xDEAD
        inc dword ptr [destroys]
        ret
elem_copy:
        mov eax, [esp + 8]
        mov ecx, [eax]
        mov eax, [esp + 4]
        mov [eax], ecx
        inc dword ptr [copies]
        ret

        DATA
        .balign 4
descriptor: .long 0, 0, elem_init, 0, elem_destroy, elem_copy, 0, 0
serial: .long 0
inits:  .long 0
destroys: .long 0
copies: .long 0
fail_at: .long 0
letters: .ascii "0123456789ABCDEFGHIJ"
        CODE
        PROGRAM_END main
