// Static forks measured in time-stamp ticks, every side the best of ROUNDS rounds in this run:
//   serial T   fib(FIB_N) by calls, with the same activation records as the forked procedure
//   forked T   fib(FIB_N) with a static fork of two children at every level
//   tree T     TREE_RUNS runs of a fork tree of 2^(TREE_DEPTH+1) - 1 nodes with empty leaves
//   lat T      (only when BENCH_THIEF is set) queue-to-start ticks of a child taken by an idle
//              thief, one line per sample
//   cal T MS   ticks and milliseconds of one calibration interval
// bench/forks/run.sh turns them into ratios.
#include "m0b.inc"
#include "forks.inc"
#include "bench_clock.inc"

        SOURCE_FILE "forks_bench.mv"

#define FIB_N 32
#define ROUNDS 5
#define TREE_DEPTH 9
#define TREE_RUNS 1000
#define LAT_SAMPLES 101
#define LAT_GAP_TICKS 50000
#define CAL_MS 300

// eax = low word of the time-stamp counter, after every earlier load and store.
.macro TICKS
        mfence
        rdtsc
.endm

// Runs \body ROUNDS times and keeps the fewest ticks in \best.
.macro BEST_OF best, body
        mov dword ptr [\best], 0x7FFFFFFF
        mov dword ptr [round], ROUNDS
.Lbest_round\@:
        TICKS
        mov [t0], eax
        \body
        TICKS
        sub eax, [t0]
        cmp eax, [\best]
        jae .Lbest_next\@
        mov [\best], eax
.Lbest_next\@:
        dec dword ptr [round]
        jnz .Lbest_round\@
.endm

.macro RUN_SERIAL
        mov eax, FIB_N
        call sfib
        mov [serial], eax
.endm

.macro RUN_FORKED
        mov eax, FIB_N
        call fib
        mov [forked], eax
.endm

.macro RUN_TREE
        mov dword ptr [tree_left], TREE_RUNS
.Ltree_run\@:
        mov eax, TREE_DEPTH
        call tree
        dec dword ptr [tree_left]
        jnz .Ltree_run\@
.endm

.macro PRINT_WORD label, word
        PRINT \label
        FFCALL 3, \word
        PRINT newline
.endm

        PROC main, 6
        EH_FRAME
        LINE 1
        BEST_OF serial_t, RUN_SERIAL
        BEST_OF forked_t, RUN_FORKED
        mov eax, [serial]
        cmp eax, [forked]
        jne .Lwrong
        BEST_OF tree_t, RUN_TREE
        PRINT_WORD s_serial, serial_t
        PRINT_WORD s_forked, forked_t
        PRINT_WORD s_tree, tree_t
        FFCALL 36, s_env, envbuf, envcap, envlen, envstatus
        cmp dword ptr [envstatus], 0
        jne 1f
        call latency
1:      // Calibration: ticks over CAL_MS milliseconds of the clock.
        NOW
        mov [cal_ms0], eax
2:      NOW
        cmp eax, [cal_ms0]
        je 2b
        mov [cal_ms0], eax
        TICKS
        mov [t0], eax
3:      NOW
        sub eax, [cal_ms0]
        cmp eax, CAL_MS
        jb 3b
        mov [cal_ms], eax
        TICKS
        sub eax, [t0]
        mov [cal_t], eax
        PRINT s_cal
        FFCALL 3, cal_t
        FFCALL 3, cal_ms
        PRINT newline
        LINE 2
        RETURN
.Lwrong:
        PRINT s_wrong
        RETURN

#include "fib.inc"

        // The same procedure with the same record class, calling instead of forking.
        PROC sfib, 12
        EH_FRAME
        mov eax, [ebp + 4]
        cmp eax, 2
        jb 1f
        dec eax
        call sfib
        mov [ebp + R0], eax
        mov eax, [ebp + 4]
        sub eax, 2
        call sfib
        add eax, [ebp + R0]
1:      RETURN

        // A fork tree: two children at every level above depth 0, leaves that only return.
        PROC tree, 12
        EH_FRAME
        cmp dword ptr [ebp + 4], 0
        je 1f
        FORK First, REC0, tree_c, PW
        FORK Last, REC1, tree_c
1:      RETURN
tree_c:
        mov eax, [ebp + 4]
        dec eax
        call tree
        CHILD_END PW

        // Start latency of a queued child on an idle thief: the parent queues the child and
        // spins until it has started on another worker, then ends the group with an empty
        // child. Between samples the thieves stay idle for LAT_GAP_TICKS.
        PROC latency, 12
        EH_FRAME
        mov dword ptr [ebp + R0], LAT_SAMPLES
1:      TICKS
        mov esi, eax
2:      pause
        TICKS
        sub eax, esi
        cmp eax, LAT_GAP_TICKS
        jb 2b
        mov dword ptr [lat_flag], 0
        TICKS
        mov [lat_t0], eax
        FORK ConcurrentFirst, REC0, lat_started, PW
        mov ecx, 0x4000000
3:      cmp dword ptr [lat_flag], 0
        jne 4f
        pause
        dec ecx
        jnz 3b
        mov dword ptr [lat_t1], -1
        jmp 5f
4:      mov eax, [lat_t1]
        sub eax, [lat_t0]
        mov [lat_t1], eax
5:      PRINT_WORD s_lat, lat_t1
        FORK ConcurrentLast, REC1, lat_empty
        dec dword ptr [ebp + R0]
        jnz 1b
        RETURN
lat_started:
        rdtsc
        mov [lat_t1], eax
        mov dword ptr [lat_flag], 1
        CHILD_END PW
lat_empty:
        CHILD_END PW

        DATA
        .balign 64
lat_flag: .long 0
        .balign 64
lat_t0: .long 0
lat_t1: .long 0
t0:     .long 0
round:  .long 0
serial: .long 0
forked: .long 0
serial_t: .long 0
forked_t: .long 0
tree_t: .long 0
tree_left: .long 0
cal_ms0: .long 0
cal_ms: .long 0
cal_t:  .long 0
envcap: .long 8
envlen: .long 0
envstatus: .long 0
envbuf: .fill 8, 2, 0
clock:  .fill 10, 2, 0
        CODE
        ZSTRING s_serial, "serial"
        ZSTRING s_forked, "forked"
        ZSTRING s_tree, "tree"
        ZSTRING s_lat, "lat"
        ZSTRING s_cal, "cal"
        ZSTRING s_env, "BENCH_THIEF"
        ZSTRING s_wrong, "forked and serial results differ", 1
        ZSTRING newline, "", 1
        PROGRAM_END main
