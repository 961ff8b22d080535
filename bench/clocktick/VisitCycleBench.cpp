// Cost of one clock-tick visit's system calls on this machine: SuspendThread, GetThreadContext
// and ResumeThread of a busy thread, with and without the SetThreadContext of a preemption.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {
volatile LONG gStop;
volatile unsigned long long gSpins;

DWORD WINAPI Busy(void *) {
  while (!gStop) gSpins = gSpins + 1;
  return 0;
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
  return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

double Cycle(HANDLE h, bool setContext, int rounds) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  for (int i = 0; i < rounds; i++) {
    SuspendThread(h);
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;
    GetThreadContext(h, &c);
    if (setContext) SetThreadContext(h, &c);
    ResumeThread(h);
  }
  QueryPerformanceCounter(&b);
  return Seconds(a, b, f) / rounds * 1e6;
}
}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  HANDLE h = CreateThread(nullptr, 0, Busy, nullptr, 0, nullptr);
  Sleep(50);
  double plain = Cycle(h, false, rounds);
  double set = Cycle(h, true, rounds);
  gStop = 1;
  WaitForSingleObject(h, INFINITE);
  std::printf("suspend/get-context/resume of a busy thread: %.1f us\n", plain);
  std::printf("with set-context (a preemption):             %.1f us\n", set);
  return 0;
}
