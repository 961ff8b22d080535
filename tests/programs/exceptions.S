// Raise, handle and acknowledge in compiled code.  Each check prints its name and "ok"; the first
// check that fails prints "FAIL" with its number and stops the run.
//   same procedure   raise with two arguments and handle it beside the raise
//   two frames       an exception leaves two procedures and their caller handles it; the records
//                    of both are back on their lists
//   eight classes    the same through procedures of the record classes 5 to 12
//   divide by zero   an integer division by zero in compiled code, handled beside it and by the
//                    caller of a procedure that it leaves
//   float divide     an x87 division by zero (the zero-divide exception is unmasked), handled
//                    beside it, with the x87 unit left without flags and with an empty stack
//   typed            a raise with a 44-byte argument block: initialiser, copier, finaliser and
//                    the 64-byte block
//   replace          an exception raised in a handler replaces the one being handled
//   pop three        an exception continues at the handler of the return address three words up
//   abort at end     an abort that arrived while the handler ran is raised at its end
#include "m0b.inc"
#include "forks.inc"

        SOURCE_FILE "exceptions.mv"

#define ABORT_WORD dword ptr [ebx + 0x18]
#define LIST(k) fs:[M0B_AR_SLOT(k)]

// Stops with the check number n unless the two operands are equal.
.macro EXPECT_EQ n, operands:vararg
        cmp \operands
        je .Lok\@
        mov dword ptr [fail_number], \n
        jmp failed
.Lok\@:
.endm

// ecx = the length of the worker's list of class k (eax changes).
.macro LIST_LENGTH k
        mov eax, LIST(\k)
        xor ecx, ecx
.Lll\@: test eax, eax
        jz .Llld\@
        inc ecx
        mov eax, [eax]
        jmp .Lll\@
.Llld\@:
.endm

.macro PASSED label
        PRINT \label
        PRINT s_ok
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        call same_procedure
        call two_frames
        call eight_classes
        call divide_by_zero
        call float_divide
        call typed
        call replace
        call pop_three
        call abort_at_end
        RETURN

// ---- same procedure ----------------------------------------------------------------------
        PROC same_procedure, 6
        EH_FRAME
        LINE 10
        mov eax, ABORT_WORD
        mov [ebp + 8], eax
        mov [ebp + 12], ebp
        push offset descriptor_a
        mov eax, 0x1111
        mov edx, 0x2222
        call RTSExceptionRaise2
        .long sp_handler - (. + 4)
        mov dword ptr [fail_number], 1
        jmp failed
sp_handler:
        EXPECT_EQ 2, [ebp + 12], ebp
        EXPECT_EQ 3, dword ptr [edi], offset descriptor_a
        EXPECT_EQ 4, dword ptr [edi + 4], 2
        EXPECT_EQ 5, dword ptr [edi + 12], 0x1111
        EXPECT_EQ 6, dword ptr [edi + 16], 0x2222
        mov eax, [ebp + 8]
        add eax, 0x140
        EXPECT_EQ 7, ABORT_WORD, eax
        lea eax, [ebp + 16]                     // the stack is as before the push
        EXPECT_EQ 8, [ebp], esp
        mov [ebp + 16], edi
        call RTSAcknowledgeException
        mov eax, [ebp + 8]
        EXPECT_EQ 9, ABORT_WORD, eax
        mov eax, [ebp + 16]                     // the object heads the 32-byte list
        EXPECT_EQ 10, LIST(5), eax
        // Raise 0, 1 and the two fixed raises build their objects too.
        push offset descriptor_b
        call RTSRaiseException0
        .long sp_h0 - (. + 4)
sp_h0:  EXPECT_EQ 11, dword ptr [edi], offset descriptor_b
        EXPECT_EQ 12, dword ptr [edi + 4], 0
        call RTSExceptionAcknowledge
        push offset descriptor_a
        mov eax, 77
        call RTSExceptionRaise1
        .long sp_h1 - (. + 4)
sp_h1:  EXPECT_EQ 13, dword ptr [edi + 4], 1
        EXPECT_EQ 14, dword ptr [edi + 12], 77
        call RTSAcknowledgeException
        call RTSRaiseDivideByZeroException
        .long sp_h2 - (. + 4)
sp_h2:  EXPECT_EQ 15, dword ptr [edi], offset RTSDivideByZeroException
        EXPECT_EQ 16, dword ptr [edi + 4], 0
        EXPECT_EQ 17, [ebp], esp
        call RTSAcknowledgeException
        mov eax, 99
        call RTSRaiseVerifyException
        .long sp_h3 - (. + 4)
sp_h3:  EXPECT_EQ 18, dword ptr [edi], offset RTSVerifyException
        EXPECT_EQ 19, dword ptr [edi + 4], 1
        EXPECT_EQ 20, dword ptr [edi + 12], 99
        EXPECT_EQ 21, [ebp], esp
        call RTSAcknowledgeException
        mov eax, [ebp + 8]
        EXPECT_EQ 22, ABORT_WORD, eax
        PASSED s_same
        RETURN

// ---- two frames --------------------------------------------------------------------------
        PROC two_frames, 9
        EH_FRAME
        LINE 20
        mov dword ptr [raise_flag], 0           // a normal round first: both lists hold records
        call outer_level
        LIST_LENGTH 6
        mov [ebp + 8], ecx
        LIST_LENGTH 7
        mov [ebp + 12], ecx
        mov eax, ABORT_WORD
        mov [ebp + 16], eax
        mov [ebp + 20], esp
        mov [ebp + 24], ebx
        mov dword ptr [raise_flag], 1
        EH_HERE tf_handler
        call outer_level
        mov dword ptr [fail_number], 30
        jmp failed
        EH_FRAME
tf_handler:
        EH_FRAME
        EXPECT_EQ 31, dword ptr [edi], offset descriptor_a
        EXPECT_EQ 32, [ebp + 20], esp
        EXPECT_EQ 33, [ebp + 24], ebx
        mov [ebp + 28], edi
        call RTSAcknowledgeException
        LIST_LENGTH 6
        EXPECT_EQ 34, [ebp + 8], ecx
        LIST_LENGTH 7
        EXPECT_EQ 35, [ebp + 12], ecx
        mov eax, [ebp + 16]
        EXPECT_EQ 36, ABORT_WORD, eax
        PASSED s_two
        RETURN

        PROC outer_level, 6
        EH_FRAME
        LINE 21
        call inner_level
        RETURN

        PROC inner_level, 7
        EH_FRAME
        LINE 22
        cmp dword ptr [raise_flag], 0
        je 1f
        push offset descriptor_a
        call RTSExceptionRaise0
        .long il_handler - (. + 4)
il_handler:
        jmp RTSCleanupARAndPropagate107
1:      RETURN

// ---- eight classes -----------------------------------------------------------------------
        PROC eight_classes, 6
        EH_FRAME
        LINE 30
        call ec_round                           // a first round fills every list it uses
        .irp k, 5, 6, 7, 8, 9, 10, 11, 12
        LIST_LENGTH \k
        mov [counts + 4 * (\k - 5)], ecx
        .endr
        call ec_round
        .irp k, 5, 6, 7, 8, 9, 10, 11, 12
        LIST_LENGTH \k
        EXPECT_EQ (40 + \k), [counts + 4 * (\k - 5)], ecx
        .endr
        PASSED s_eight
        RETURN

// The deepest procedure raises; the exception leaves all eight and is handled here.
        PROC ec_round, 6
        EH_FRAME
        mov dword ptr [raise_flag], 1
        EH_HERE ec_handler
        call chain5
        mov dword ptr [fail_number], 40
        jmp failed
        EH_FRAME
ec_handler:
        EH_FRAME
        EXPECT_EQ 41, dword ptr [edi], offset descriptor_b
        call RTSAcknowledgeException
        RETURN

// chain k calls chain k+1; chain 12 raises when the flag is set.  Each leaves by its default
// frame release.
.macro CHAIN k, next
        PROC chain\k, \k
        EH_FRAME
        .ifnb \next
        call chain\next
        .else
        cmp dword ptr [raise_flag], 0
        je 1f
        push offset descriptor_b
        call RTSExceptionRaise0
        .long 2f - (. + 4)
2:      jmp RTSCleanupARAndPropagate10C
1:
        .endif
        RETURN
.endm
        CHAIN 5, 6
        CHAIN 6, 7
        CHAIN 7, 8
        CHAIN 8, 9
        CHAIN 9, 10
        CHAIN 10, 11
        CHAIN 11, 12
        CHAIN 12

// ---- divide by zero ----------------------------------------------------------------------
        PROC divide_by_zero, 6
        EH_FRAME
        LINE 50
        mov eax, ABORT_WORD
        mov [ebp + 8], eax
        mov [ebp + 12], esp
        xor ecx, ecx
        mov eax, 10
        xor edx, edx
        EH_HERE dz_handler
        div ecx
        mov dword ptr [fail_number], 50
        jmp failed
        EH_FRAME
dz_handler:
        EH_FRAME
        EXPECT_EQ 51, dword ptr [edi], offset RTSDivideByZeroException
        EXPECT_EQ 52, dword ptr [edi + 4], 0
        EXPECT_EQ 53, [ebp + 12], esp
        mov eax, [ebp + 8]
        add eax, 0x140
        EXPECT_EQ 54, ABORT_WORD, eax
        call RTSAcknowledgeException
        mov eax, [ebp + 8]
        EXPECT_EQ 55, ABORT_WORD, eax
        // A division that leaves a procedure: its caller handles it.
        mov dword ptr [raise_flag], 0
        call divider
        LIST_LENGTH 7
        mov [ebp + 16], ecx
        mov dword ptr [raise_flag], 1
        EH_HERE dz_caller
        call divider
        mov dword ptr [fail_number], 56
        jmp failed
        EH_FRAME
dz_caller:
        EH_FRAME
        EXPECT_EQ 57, dword ptr [edi], offset RTSDivideByZeroException
        EXPECT_EQ 58, [ebp + 12], esp
        call RTSAcknowledgeException
        LIST_LENGTH 7
        EXPECT_EQ 59, [ebp + 16], ecx
        PASSED s_divide
        RETURN

        PROC divider, 7
        EH_FRAME
        LINE 51
        mov ecx, 1
        sub ecx, [raise_flag]
        mov eax, 7
        cdq
        idiv ecx
        RETURN

// ---- float divide ------------------------------------------------------------------------
        PROC float_divide, 6
        EH_FRAME
        LINE 55
        mov [ebp + 12], esp
        fld1
        fld1
        fldz
        EH_HERE fd_handler
        fdivp st(1), st
        fwait
        mov dword ptr [fail_number], 110
        jmp failed
        EH_FRAME
fd_handler:
        EH_FRAME
        EXPECT_EQ 111, dword ptr [edi], offset RTSDivideByZeroException
        EXPECT_EQ 112, [ebp + 12], esp
        fnstsw ax
        movzx eax, ax
        EXPECT_EQ 113, eax, 0                           // no flags, the stack top at 0
        call RTSAcknowledgeException
        fld1                                            // the unit works on
        fld1
        faddp st(1), st
        fistp dword ptr [fp_result]
        EXPECT_EQ 114, dword ptr [fp_result], 2
        fnstsw ax
        movzx eax, ax
        EXPECT_EQ 115, eax, 0
        PASSED s_float
        RETURN

// ---- typed -------------------------------------------------------------------------------
        PROC typed, 7
        EH_FRAME
        LINE 60
        mov dword ptr [finalised], 0
        push offset descriptor_b
        sub esp, 44                             // the argument block: words 1000 + i
        xor ecx, ecx
1:      lea eax, [ecx + 1000]
        mov [esp + 4 * ecx], eax
        inc ecx
        cmp ecx, 11
        jb 1b
        mov eax, offset arg_type
        call RTSExceptionRaiseN
        .long ty_handler - (. + 4)
ty_handler:
        EXPECT_EQ 61, [ebp], esp
        EXPECT_EQ 62, dword ptr [edi], offset descriptor_b
        EXPECT_EQ 63, dword ptr [edi + 4], offset arg_type
        EXPECT_EQ 64, dword ptr [edi + 12], 0x5A5A    // the initialiser's mark, kept by the copier
        EXPECT_EQ 65, dword ptr [edi + 16], 1001
        EXPECT_EQ 66, dword ptr [edi + 52], 1010
        mov [ebp + 8], edi
        call RTSAcknowledgeException
        EXPECT_EQ 67, dword ptr [finalised], 1
        EXPECT_EQ 68, dword ptr [final_size], 44
        mov eax, [ebp + 8]
        EXPECT_EQ 69, LIST(6), eax                    // the 64-byte list
        PASSED s_typed
        RETURN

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
        inc dword ptr [finalised]
        mov ecx, [esp + 4]
        mov [final_size], ecx
        ret

// ---- replace -----------------------------------------------------------------------------
        PROC replace, 6
        EH_FRAME
        LINE 70
        mov eax, ABORT_WORD
        mov [ebp + 8], eax
        push offset descriptor_a
        call RTSExceptionRaise0
        .long rp_first - (. + 4)
rp_first:
        mov [ebp + 12], edi
        push offset descriptor_b
        call RTSExceptionRaise0
        .long rp_second - (. + 4)
rp_second:
        mov [ebp + 16], edi
        mov esi, [ebp + 12]
        call RTSExceptionReplace
        mov eax, [ebp + 12]
        EXPECT_EQ 71, LIST(5), eax                    // the old object is freed
        mov eax, [ebp + 8]
        add eax, 0x140
        EXPECT_EQ 72, ABORT_WORD, eax                 // one handler level is left
        mov edi, [ebp + 16]
        call RTSAcknowledgeException
        mov eax, [ebp + 8]
        EXPECT_EQ 73, ABORT_WORD, eax
        PASSED s_replace
        RETURN

// ---- pop three ---------------------------------------------------------------------------
        PROC pop_three, 6
        EH_FRAME
        LINE 90
        mov [ebp + 8], esp
        EH_HERE p3_caught
        call p3_helper
        mov dword ptr [fail_number], 90
        jmp failed
        EH_FRAME
p3_caught:
        EH_FRAME
        mov eax, [ebp + 8]
        sub eax, 16                                     // nothing was popped
        EXPECT_EQ 91, eax, esp
        EXPECT_EQ 92, dword ptr [esp], 3
        EXPECT_EQ 93, dword ptr [esp + 8], 1
        mov esp, [ebp + 8]
        call RTSAcknowledgeException
        PASSED s_pop
        RETURN

p3_helper:
        push 1
        push 2
        push 3
        xor ecx, ecx
        EH_HERE RTSPopNGotoEH103
        div ecx
        EH_FRAME

// ---- abort at end ------------------------------------------------------------------------
// An abort that arrives while a handler runs takes its level in advance; the acknowledge then
// borrows and the pending abort continues at the handler of its return address.
        PROC abort_at_end, 6
        EH_FRAME
        LINE 100
        mov eax, ABORT_WORD
        mov [ebp + 8], eax
        push offset descriptor_a
        call RTSExceptionRaise0
        .long ab_handler - (. + 4)
ab_handler:
        mov eax, [ebp + 8]
        add eax, 0x100
        sub ABORT_WORD, eax                             // the level taken in advance
        or ABORT_WORD, 5                                // and the abort recorded
        mov dword ptr [ebx + 0x80], offset ab_pending
        EH_HERE ab_caught
        call RTSAcknowledgeException
        mov dword ptr [fail_number], 100
        jmp failed
        EH_FRAME
ab_caught:
        EH_FRAME
        EXPECT_EQ 101, edi, offset ab_pending          // the pending abort's own object
        EXPECT_EQ 102, ABORT_WORD, 0x14D
        EXPECT_EQ 103, [ebp], esp
        mov eax, [ebp + 8]
        mov ABORT_WORD, eax
        PASSED s_abort
        RETURN
ab_pending:
        .long RTSInternalAbortException, 0

// ---- failure -----------------------------------------------------------------------------
failed:
        PRINT s_fail
        FFCALL 3, fail_number
        PRINT s_newline
        mov eax, 0x12345
        call RTSVoidReferenceError

        DATA
        .balign 4
descriptor_a: .long 0, 1
descriptor_b: .long 0, 2
arg_type: .long 44, 0, type_init, 0, type_final, type_copy
raise_flag: .long 0
fail_number: .long 0
finalised: .long 0
final_size: .long 0
fp_result: .long 0
counts: .space 32
        CODE
        ZSTRING s_ok, ": ok", 1
        ZSTRING s_fail, "FAIL "
        ZSTRING s_newline, "", 1
        ZSTRING s_same, "same procedure"
        ZSTRING s_two, "two frames"
        ZSTRING s_eight, "eight classes"
        ZSTRING s_divide, "divide by zero"
        ZSTRING s_float, "float divide"
        ZSTRING s_typed, "typed"
        ZSTRING s_replace, "replace"
        ZSTRING s_pop, "pop three"
        ZSTRING s_abort, "abort at end"

        PROGRAM_END main
