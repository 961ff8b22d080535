# Enters a routine with the registers of an exception in flight and captures where it continues.
        .intel_syntax noprefix

# struct ExceptionScene (ExceptionHarness.h)
#define ES_ROUTINE 0
#define ES_EBX 4
#define ES_EBP 8
#define ES_EDI 12
#define ES_EAX 16
#define ES_STACK_TOP 20
#define ES_REACHED 24
#define ES_EBX_AT 28
#define ES_EBP_AT 32
#define ES_EDI_AT 36
#define ES_ESP_AT 40

        .data
scene:          .long 0
savedEsp:       .long 0

        .text
        .globl  _RunExceptionScene, _CaptureA, _CaptureB, _MarkedCallSite
_RunExceptionScene:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 20]
        mov     scene, eax
        mov     savedEsp, esp
        mov     edx, eax
        mov     ebx, [edx + ES_EBX]
        mov     ebp, [edx + ES_EBP]
        mov     edi, [edx + ES_EDI]
        mov     eax, [edx + ES_EAX]
        mov     esp, [edx + ES_STACK_TOP]
        jmp     dword ptr [edx + ES_ROUTINE]

.macro CAPTURE n
        push    eax
        mov     eax, scene
        mov     dword ptr [eax + ES_REACHED], \n
        mov     [eax + ES_EBX_AT], ebx
        mov     [eax + ES_EBP_AT], ebp
        mov     [eax + ES_EDI_AT], edi
        lea     edx, [esp + 4]
        mov     [eax + ES_ESP_AT], edx
        mov     esp, savedEsp
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
.endm
_CaptureA:
        CAPTURE 1
_CaptureB:
        CAPTURE 2
MarkedHandler:
        {disp32} jmp CaptureMarked
        .skip   6, 0x90
_MarkedCallSite:
        .byte   0xB9
        .long   MarkedHandler - (. + 4)
CaptureMarked:
        CAPTURE 3

# A raise's call site: the word after the call is the displacement of the handler, CaptureA.
        .globl  _RaiseCallSite
_RaiseCallSite:
        .long   _CaptureA - (_RaiseCallSite + 4)

# An argument type: the initialiser keeps the area's address, the copier copies word 0, the
# finaliser counts its calls and keeps the size it was given.
        .globl  _TypeInitialise, _TypeCopy, _TypeFinalise, _gTypeFinalised, _gTypeFinalSize
_TypeInitialise:
        ret
_TypeCopy:
        mov     eax, [esi]
        mov     [edi], eax
        ret
_TypeFinalise:
        inc     dword ptr [_gTypeFinalised]
        mov     ecx, [esp + 4]
        mov     [_gTypeFinalSize], ecx
        ret
        .data
_gTypeFinalised: .long 0
_gTypeFinalSize: .long 0
