/* The outside baseline: fib by two real calls in plain C, the best of ROUNDS rounds, printed
   in time-stamp ticks like the forked program's lines. */
#include <stdio.h>
#include <stdlib.h>
#include <x86intrin.h>  /* __rdtsc */

__attribute__((noinline)) static unsigned fib(unsigned n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

int main(int argc, char **argv) {
    unsigned n = argc > 1 ? (unsigned)atoi(argv[1]) : 32;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    unsigned long long best = ~0ull;
    volatile unsigned sink = 0;
    for (int r = 0; r < rounds; ++r) {
        __asm__ __volatile__("mfence" ::: "memory");
        unsigned long long t0 = __rdtsc();
        sink = fib(n);
        __asm__ __volatile__("mfence" ::: "memory");
        unsigned long long t = __rdtsc() - t0;
        if (t < best) best = t;
    }
    printf("plain %llu %u\n", best, sink);
    return 0;
}
