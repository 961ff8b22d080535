// Events signalled from native threads (ff 20): one, two, three and four payload words, the
// reply protocol of test 100 (the thread polls a value the grain signals, resets the event and
// signals back), and an unknown test number that signals only the completion event.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "events_native.mv"

// Starts test \n on the test event T and waits for the completion event C.
.macro SIGNAL_TEST n
        mov dword ptr [number], \n
        EV_INIT C, 0
        FFCALL 20, T, number, C
.endm
.macro WAIT_COMPLETION
        mov edi, offset C + 16
        call RTSEventWaitSingle1
        mov [w0], eax
        PRINT s_done
        PUTWORD w0
.endm

        PROC main, 8
        EH_FRAME
        LINE 1
        EV_INIT T, -1
        SIGNAL_TEST 1
        mov edi, offset T + 16
        call RTSEventWaitSingle1
        mov [w0], eax
        PRINT s_t1
        PUTWORD w0
        WAIT_COMPLETION

        EV_INIT T, -1
        SIGNAL_TEST 2
        mov edi, offset T + 16
        call RTSEventWaitSingle2
        mov [w0], eax
        mov [w1], edx
        PRINT s_t2
        FFCALL 3, w0
        FFCALL 3, w1
        PRINT newline
        WAIT_COMPLETION

        EV_INIT T, -1
        SIGNAL_TEST 3
        mov esi, offset T + 16
        mov edi, esi
        call RTSEventWaitSingleN
        mov eax, [esi]
        mov [w0], eax
        mov eax, [esi + 4]
        mov [w1], eax
        mov eax, [esi + 8]
        mov [w2], eax
        PRINT s_t3
        FFCALL 3, w0
        FFCALL 3, w1
        FFCALL 3, w2
        PRINT newline
        WAIT_COMPLETION

        EV_INIT T, -1
        SIGNAL_TEST 4
        mov esi, offset T + 16
        mov edi, esi
        call RTSEventWaitSingleN
        mov eax, [esi]
        mov [w0], eax
        mov eax, [esi + 8]
        mov [w1], eax
        mov eax, [esi + 12]
        mov [w2], eax
        PRINT s_t4
        FFCALL 3, w0
        FFCALL 3, w1
        FFCALL 3, w2
        PRINT newline
        WAIT_COMPLETION

        // Test 100: the thread answers the address of a word with the address of its successor.
        EV_INIT T, -1
        SIGNAL_TEST 100
        mov dword ptr [w0], 41
        mov edi, offset T + 16
        mov eax, offset w0
        call RTSEventSignal1
        WAIT_COMPLETION
        mov eax, [T + 16]
        mov eax, [eax]
        mov [w1], eax
        PRINT s_t100
        PUTWORD w1

        EV_INIT T, -1
        SIGNAL_TEST 7
        WAIT_COMPLETION
        mov eax, [T + 16]
        mov [w0], eax
        PRINT s_t7
        PUTWORD w0
        RETURN

        DATA
        .balign 4
number: .long 0
w0:     .long 0
w1:     .long 0
w2:     .long 0
        CODE
        EVENT T, 4
        EVENT C, 1
        ZSTRING s_t1, "test 1: "
        ZSTRING s_t2, "test 2: "
        ZSTRING s_t3, "test 3: "
        ZSTRING s_t4, "test 4: "
        ZSTRING s_t100, "test 100: "
        ZSTRING s_t7, "test 7 leaves the test event at "
        ZSTRING s_done, "completion "
        ZSTRING newline, "", 1
        PROGRAM_END main
