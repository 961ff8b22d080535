// Events between grains: single waits of one, two and N words woken by a sibling's signal,
// the marker that is no signal, static multiple waits (one already signalled, and three events
// of which the second wakes the waiter while the later ones drop its nodes).
// Each scenario forks a signaller (queued first) and a waiter (run at once), so on one worker
// the waiter blocks before the signal; on more workers either may come first, and the output
// is the same wherever the scenario says so; the marker scenario needs one worker (a signal
// of the marker value before the wait would leave the waiter blocked, as it should).
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"

        SOURCE_FILE "events_basic.mv"

#define PW 0x40
#define REC(i) (0x100 + ((i) + 1) * 0x800 - 0xC0)

.macro SCENARIO name, signaller, waiter
        PROC \name, 13
        EH_FRAME
        call \name\()_setup
        FORK First, REC(0), \signaller, PW
        FORK Last, REC(1), \waiter
        call \name\()_after
        RETURN
.endm

// One word: the waiter blocks, the signaller's value wakes it.
        SCENARIO one, one_signal, one_wait
one_setup:
        EV_INIT ev1, 0
        ret
one_signal:
        PRINT s_signal
        mov edi, offset ev1 + 16
        mov eax, 42
        call RTSEventSignal1
        CHILD_END PW
one_wait:
        mov edi, offset ev1 + 16
        call RTSEventWaitSingle1
        mov [w0], eax
        PRINT s_one
        PUTWORD w0
        CHILD_END PW
one_after:
        // Signalled now: a second wait returns the value without blocking.
        mov edi, offset ev1 + 16
        call RTSEventWaitSingle0
        mov [w0], eax
        PRINT s_again
        PUTWORD w0
        ret

// Two words, and the second-word form.
        SCENARIO two, two_signal, two_wait
two_setup:
        EV_INIT ev2, 0
        EV_INIT2 ev3, 5
        ret
two_signal:
        mov edi, offset ev2 + 16
        mov eax, 3
        mov edx, 4
        call RTSEventSignal2
        mov edi, offset ev3 + 16
        mov eax, 5
        mov edx, 8
        call RTSEventSignalSecond2
        CHILD_END PW
two_wait:
        mov edi, offset ev2 + 16
        call RTSEventWaitSingle2
        mov [w0], eax
        mov [w1], edx
        PRINT s_two
        FFCALL 3, w0
        FFCALL 3, w1
        PRINT newline
        mov edi, offset ev3 + 16
        call RTSEventWaitSingleSecond2
        mov [w0], eax
        mov [w1], edx
        PRINT s_second
        FFCALL 3, w0
        FFCALL 3, w1
        PRINT newline
        CHILD_END PW
two_after:
        ret

// N words, and the second-word N form.
        SCENARIO nw, nw_signal, nw_wait
nw_setup:
        EV_INIT ev4, 0
        EV_INIT2 ev5, 0
        ret
nw_signal:
        mov edi, offset ev4 + 16
        mov esi, offset src3
        mov ecx, 3
        call RTSEventSignalN
        mov edi, offset ev5 + 16
        mov esi, offset src3
        mov ecx, 2
        call RTSEventSignalSecondN
        CHILD_END PW
nw_wait:
        mov esi, offset ev4 + 16
        mov edi, esi
        call RTSEventWaitSingleN
        call print3
        mov esi, offset ev5 + 16
        mov edi, esi
        call RTSEventWaitSingleSecondN
        mov eax, [esi]
        mov [w0], eax
        mov eax, [esi + 4]
        mov [w1], eax
        PRINT s_nwords
        FFCALL 3, w0
        FFCALL 3, w1
        PRINT newline
        CHILD_END PW
nw_after:
        // One word through the N-word signal: exactly one word is copied.
        EV_INIT ev8, 0
        mov dword ptr [ev8 + 20], 55
        mov edi, offset ev8 + 16
        mov esi, offset src3
        mov ecx, 1
        call RTSEventSignalN
        mov edi, offset ev8 + 16
        call RTSEventWaitSingle1
        mov [w0], eax
        mov eax, [ev8 + 20]
        mov [w1], eax
        PRINT s_n1
        FFCALL 3, w0
        FFCALL 3, w1
        PRINT newline
        ret
print3:
        mov eax, [esi]
        mov [w0], eax
        mov eax, [esi + 4]
        mov [w1], eax
        mov eax, [esi + 8]
        mov [w2], eax
        PRINT s_nwords
        FFCALL 3, w0
        FFCALL 3, w1
        FFCALL 3, w2
        PRINT newline
        ret

// The marker is no signal: a signal of the marker value wakes the waiter with it, and the
// event stays unsignalled.
        SCENARIO mk, mk_signal, mk_wait
mk_setup:
        EV_INIT ev6, 0
        ret
mk_signal:
        mov edi, offset ev6 + 16
        xor eax, eax
        call RTSEventSignal1
        CHILD_END PW
mk_wait:
        mov edi, offset ev6 + 16
        mov dword ptr [ebx + 0x6c], 77
        call RTSEventWaitSingle1
        mov [w0], eax
        PRINT s_marker
        PUTWORD w0
        CHILD_END PW
mk_after:
        // Still unsignalled: a one-word multiple wait over it and a signalled event returns
        // the signalled one's value.
        EV_INIT ev7, 0
        mov edi, offset ev7 + 16
        mov eax, 9
        call RTSEventSignal1
        NODES 2
        NODE 0, ev6
        NODE 1, ev7
        xor eax, eax
        call RTSEventWaitStaticMultiple1
        mov [w0], eax
        PRINT s_multi
        PUTWORD w0
        call rings_ev6_ev7
        ret
rings_ev6_ev7:
        mov eax, offset ev6
        call ring_empty
        mov eax, offset ev7
        call ring_empty
        ret

// Three events: the second wakes the waiter; the third and the first, signalled after it,
// find its token taken and drop its nodes.
        SCENARIO three, three_signal, three_wait
three_setup:
        EV_INIT e1, 0
        EV_INIT e2, 0
        EV_INIT e3, 0
        ret
three_signal:
        mov edi, offset e2 + 16
        mov eax, 22
        call RTSEventSignal1
        mov edi, offset e3 + 16
        mov eax, 33
        call RTSEventSignal1
        mov edi, offset e1 + 16
        mov eax, 11
        call RTSEventSignal1
        CHILD_END PW
three_wait:
        NODES 3
        NODE 0, e1
        NODE 1, e2
        NODE 2, e3
        xor eax, eax
        call RTSEventWaitStaticMultiple1
        mov [w0], eax
        PRINT s_three
        PUTWORD w0
        CHILD_END PW
three_after:
        mov eax, offset e1
        call ring_empty
        mov eax, offset e2
        call ring_empty
        mov eax, offset e3
        call ring_empty
        ret

// Two-word and N-word multiple waits: one already signalled returns at once; otherwise the
// waiter blocks until one of its events is signalled.
        SCENARIO m2, m2_signal, m2_wait
m2_setup:
        EV_INIT f1, 0
        EV_INIT f2, 0
        EV_INIT f3, 0
        EV_INIT2 f4, 0
        mov edi, offset f2 + 16
        mov eax, 5
        mov edx, 6
        call RTSEventSignal2
        NODES 2
        NODE 0, f1
        NODE 1, f2
        call RTSEventWaitStaticMultiple2
        mov [w0], eax
        mov [w1], edx
        PRINT s_m2
        FFCALL 3, w0
        FFCALL 3, w1
        PRINT newline
        ret
m2_signal:
        mov edi, offset f4 + 16
        mov esi, offset src3
        mov ecx, 3
        call RTSEventSignalSecondN
        CHILD_END PW
m2_wait:
        NODES 2
        NODE 0, f3
        NODE 1, f4
        call RTSEventWaitStaticMultipleSecondN
        call print3
        CHILD_END PW
m2_after:
        mov eax, offset f1
        call ring_empty
        mov eax, offset f3
        call ring_empty
        mov eax, offset f4
        call ring_empty
        ret

// eax = an event record: prints whether its waiter ring is empty.
ring_empty:
        cmp [eax + 8], eax
        jne 1f
        cmp [eax + 12], eax
        jne 1f
        PRINT s_empty
        ret
1:      PRINT s_notempty
        ret

        PROC main, 6
        EH_FRAME
        LINE 1
        call one
        call two
        call nw
        call mk
        call three
        call m2
        RETURN

        DATA
        .balign 4
w0:     .long 0
w1:     .long 0
w2:     .long 0
src3:   .long 101, 102, 103
        CODE
        EVENT ev1, 1
        EVENT ev2, 2
        EVENT ev3, 2
        EVENT ev4, 3
        EVENT ev5, 3
        EVENT ev6, 1
        EVENT ev7, 1
        EVENT ev8, 2
        EVENT e1, 1
        EVENT e2, 1
        EVENT e3, 1
        EVENT f1, 2
        EVENT f2, 2
        EVENT f3, 3
        EVENT f4, 3
        ZSTRING s_signal, "signal", 1
        ZSTRING s_one, "one word "
        ZSTRING s_again, "again "
        ZSTRING s_two, "two words "
        ZSTRING s_second, "second word "
        ZSTRING s_nwords, "words "
        ZSTRING s_n1, "one word of N "
        ZSTRING s_marker, "woken by the marker with "
        ZSTRING s_multi, "multiple "
        ZSTRING s_three, "three events, woken with "
        ZSTRING s_m2, "two-word multiple "
        ZSTRING s_empty, "ring empty", 1
        ZSTRING s_notempty, "ring NOT empty", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
