// DLL calls: every supported call shape into the recording DLL, a target that removes no
// arguments and one that removes fewer than were passed, a missing function and a missing
// DLL, and the reference counts of acquire and release with a call after the last release.
#include "m0b.inc"
#include "forks.inc"
#include "dll.inc"

        SOURCE_FILE "dll_calls.mv"

.macro SHOW word
        FFCALL 3, \word
.endm

        PROC main, 6
        EH_FRAME
        LINE 1
        FFCALL 55, status, dll
        SHOW status
        FFCALL 55, status, dll
        SHOW status
        PRINT newline
        LINE 2
        FFCALL 128, fStd1, result, v1
        SHOW result
        FFCALL 130, fStd2, result, v1, v2
        SHOW result
        FFCALL 134, fStd3, result, v1, v2, v3
        SHOW result
        FFCALL 135, fRef3, result, v1, v2, ref
        SHOW result
        SHOW ref
        FFCALL 142, fStd4, result, v1, v2, v3, v4
        SHOW result
        PRINT newline
        LINE 3
        FFCALL 202, fPairs3, result, sAbc, sEmpty, sLong
        SHOW result
        FFCALL 203, fValuePairs3, result, v9, sAbc, sDe, sEmpty
        SHOW result
        FFCALL 204, fStd6, result, v1, v2, v3, v4, v5, v6
        SHOW result
        FFCALL 205, fChars6, result, v1, v2, v3, v4, sWide, v6
        SHOW result
        FFCALL 206, fStd10, result, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10
        SHOW result
        FFCALL 207, fChars10, result, v1, v2, v3, v4, v5, v6, v7, sWide, v9, v10
        SHOW result
        FFCALL 208, fStd8, result, v1, v2, v3, v4, v5, v6, v7, v8
        SHOW result
        PRINT newline
        LINE 4
        // A target that leaves its ten words, then one that removes two of three.
        FFCALL 206, fCdecl10, result, v10, v9, v8, v7, v6, v5, v4, v3, v2, v1
        SHOW result
        FFCALL 134, fStd2, result, v3, v2, v1
        SHOW result
        FFCALL 128, fStd1, result, v5
        SHOW result
        // Once resolved, a record is not looked up again: its name no longer matters.
        FFCALL 130, fCached, result, v1, v2
        SHOW result
        mov dword ptr [fCached + DLL_FUNCTION_NAME_LENGTH], 0
        FFCALL 130, fCached, result, v1, v2
        SHOW result
        PRINT newline
        LINE 5
        FFCALL 128, fMissing, result, v1
        SHOW result
        FFCALL 128, fNoDll, result, v1
        SHOW result
        FFCALL 55, status, noDll
        SHOW status
        PRINT newline
        LINE 6
        // Two acquires: the first release keeps the DLL, the second unloads it and clears the
        // handle and the resolved address, a third has nothing to release.
        FFCALL 56, status, dll
        SHOW status
        NONZERO flag, dll, DLL_RECORD_HANDLE
        SHOW flag
        NONZERO flag, fStd1, DLL_FUNCTION_ADDRESS
        SHOW flag
        FFCALL 56, status, dll
        SHOW status
        NONZERO flag, dll, DLL_RECORD_HANDLE
        SHOW flag
        NONZERO flag, fStd1, DLL_FUNCTION_ADDRESS
        SHOW flag
        NONZERO flag, fStd10, DLL_FUNCTION_ADDRESS
        SHOW flag
        FFCALL 56, status, dll
        SHOW status
        PRINT newline
        LINE 7
        // A call after the release loads and resolves again.
        FFCALL 128, fStd1, result, v7
        SHOW result
        NONZERO flag, dll, DLL_RECORD_HANDLE
        SHOW flag
        FFCALL 56, status, dll
        SHOW status
        PRINT newline
        RETURN

        DATA
        .balign 4
status: .long 0xDEADBEEF
result: .long 0xDEADBEEF
flag:   .long 0
ref:    .long 4242
v1:     .long 11
v2:     .long 22
v3:     .long 33
v4:     .long 44
v5:     .long 55
v6:     .long 66
v7:     .long 77
v8:     .long 88
v9:     .long 99
v10:    .long 0xFFFFFFFF
        CODE
        DLL_RECORD dll, "dllrecord.dll"
        DLL_RECORD noDll, "no_such_library.dll"
        DLL_FUNCTION fStd1, "Std1", dll
        DLL_FUNCTION fStd2, "Std2", dll
        DLL_FUNCTION fStd3, "Std3", dll
        DLL_FUNCTION fRef3, "Ref3", dll
        DLL_FUNCTION fStd4, "Std4", dll
        DLL_FUNCTION fStd6, "Std6", dll
        DLL_FUNCTION fStd8, "Std8", dll
        DLL_FUNCTION fStd10, "Std10", dll
        DLL_FUNCTION fCdecl10, "Cdecl10", dll
        DLL_FUNCTION fPairs3, "Pairs3", dll
        DLL_FUNCTION fValuePairs3, "ValuePairs3", dll
        DLL_FUNCTION fChars6, "Chars6", dll
        DLL_FUNCTION fChars10, "Chars10", dll
        DLL_FUNCTION fMissing, "NoSuchExport", dll
        DLL_FUNCTION fCached, "Std2", dll
        DLL_FUNCTION fNoDll, "Std1", noDll
        COUNTED sAbc, "abc"
        COUNTED sDe, "de"
        COUNTED sEmpty, ""
        COUNTED sWide, "wide text"
        .text 2
        .balign 4
sLong:  .long 300, .Llong_units
.Llong_units:
        .rept 30
        m0b_units "0123456789"
        .endr
        .text 0
        ZSTRING newline, "", 1
        PROGRAM_END main
