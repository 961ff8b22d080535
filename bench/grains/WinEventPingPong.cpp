// The peer of the event ping-pong: two threads of one process pass a turn back and forth
// through a pair of auto-reset Windows events. Prints the milliseconds of ROUNDS round trips.
#include <windows.h>
#include <cstdio>
#include <cstdlib>

namespace {
HANDLE gPing, gPong;
long gRounds;

unsigned long __stdcall Ponger(void *) {
    for (long i = 0; i < gRounds; i++) {
        WaitForSingleObject(gPing, INFINITE);
        SetEvent(gPong);
    }
    return 0;
}
}  // namespace

int main(int argc, char **argv) {
    gRounds = argc > 1 ? atol(argv[1]) : 100000;
    gPing = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    gPong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, Ponger, nullptr, 0, nullptr);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    for (long i = 0; i < gRounds; i++) {
        SetEvent(gPing);
        WaitForSingleObject(gPong, INFINITE);
    }
    QueryPerformanceCounter(&b);
    WaitForSingleObject(t, INFINITE);
    printf("winevents %ld\n", static_cast<long>((b.QuadPart - a.QuadPart) * 1000 / f.QuadPart));
    return 0;
}
