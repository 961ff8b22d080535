// Stand-in for the string index stop: reports the position (ecx) and the length (edx).
        .intel_syntax noprefix
        .text
        .globl  _RTSStringIndexError
_RTSStringIndexError:
        push    edx
        push    ecx
        call    _StringIndexStopReached
        int3

// uint32_t StringCompareFlags(a, la, b, lb): the flags that the compare leaves.
        .globl  _StringCompareFlags
_StringCompareFlags:
        push    esi
        push    edi
        mov     esi, [esp + 12]
        mov     edx, [esp + 16]
        mov     edi, [esp + 20]
        mov     ecx, [esp + 24]
        call    _RTSStringCompare
        pushfd
        pop     eax
        pop     edi
        pop     esi
        ret
