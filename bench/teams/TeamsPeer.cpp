// The peer of the semaphore and team benchmark: PAIRS enter/leave pairs of an uncontended
// CRITICAL_SECTION and ITEMS thread-pool work items, each submitted and waited for.  Prints the
// milliseconds of each loop.
#include <windows.h>
#include <cstdio>
#include <cstdlib>

namespace {
volatile long gCount;
void CALLBACK Empty(PTP_CALLBACK_INSTANCE, void *, PTP_WORK) { gCount = gCount + 1; }

long long Ms(const LARGE_INTEGER &a, const LARGE_INTEGER &b, const LARGE_INTEGER &f) {
  return (b.QuadPart - a.QuadPart) * 1000 / f.QuadPart;
}
}  // namespace

int main(int argc, char **argv) {
  long pairs = argc > 1 ? atol(argv[1]) : 10000000;
  long items = argc > 2 ? atol(argv[2]) : 20000;
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  QueryPerformanceCounter(&a);
  for (long i = 0; i < pairs; i++) {
    EnterCriticalSection(&cs);
    gCount = gCount + 1;
    LeaveCriticalSection(&cs);
  }
  QueryPerformanceCounter(&b);
  printf("critical %lld\n", Ms(a, b, f));
  PTP_WORK work = CreateThreadpoolWork(Empty, nullptr, nullptr);
  QueryPerformanceCounter(&a);
  for (long i = 0; i < items; i++) {
    SubmitThreadpoolWork(work);
    WaitForThreadpoolWorkCallbacks(work, FALSE);
  }
  QueryPerformanceCounter(&b);
  printf("workitem %lld\n", Ms(a, b, f));
  CloseThreadpoolWork(work);
  DeleteCriticalSection(&cs);
  return 0;
}
